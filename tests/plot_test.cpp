// The picture's pieces: text made safe for XML, tick labels, and the
// document for records of every odd shape.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <fstream>
#include <iterator>
#include <limits>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "record/csv.h"
#include "record/svg.h"
#include "record/values.h"

namespace rec2csv {
namespace {

struct text_case {
  const char* name;
  std::string bytes;
  std::string xml;
};

TEST(AppendXmlText, KeepsTextAndNeverMarkup) {
  const std::string fffd = "\xef\xbf\xbd";
  // clang-format off
  const text_case cases[] = {
      {"contract example", "a<b\xff", "a&lt;b" + fffd},
      {"markup", "<script>&amp;\"'</script>",
       "&lt;script&gt;&amp;amp;&quot;&apos;&lt;/script&gt;"},
      {"the end of a CDATA section", "]]>", "]]&gt;"},
      {"tab kept, CR and NUL replaced", std::string("a\tb\rc\0d", 7),
       "a\tb" + fffd + "c" + fffd + "d"},
      {"UTF-8 of two, three and four bytes kept",
       "\xc3\xa4\xe2\x82\xac\xf0\x9f\x98\x80", "\xc3\xa4\xe2\x82\xac\xf0\x9f\x98\x80"},
      {"an overlong form", "\xc0\x80", fffd + fffd},
      {"a surrogate", "\xed\xa0\x80", fffd + fffd + fffd},
      {"a sequence cut short", "\xe2\x82", fffd + fffd},
      {"beyond U+10FFFF", "\xf4\x90\x80\x80", fffd + fffd + fffd + fffd},
      {"U+FFFE is no character", "\xef\xbf\xbe", fffd + fffd + fffd},
      {"a lone continuation byte", "\x80x", fffd + "x"},
      {"DEL and the C1 controls, one U+FFFD each", "a<b\xff\x7f~\xc2\x80\xc2\x9f\xc2\xa0",
       "a&lt;b" + fffd + fffd + "~" + fffd + fffd + "\xc2\xa0"},
  };
  // clang-format on
  for (const text_case& c : cases) {
    SCOPED_TRACE(c.name);
    std::string out;
    append_xml_text(c.bytes, out);
    EXPECT_EQ(out, c.xml);
  }
}

struct label_case {
  double value;
  const char* label;
};

struct axis_case {
  double low;
  double high;
  bool margin;
  std::vector<std::string> labels;
  std::string note;
};

TEST(PlanAxis, LabelsWithTheDigitsTheTicksNeed) {
  // clang-format off
  const axis_case cases[] = {
      // The contract examples.
      {0.0, 0.000511, false, {"0", "100", "200", "300", "400", "500"},
       "\xc3\x97" "1e-6"},
      {3600.0, 3600.511, false,
       {"3600.0", "3600.1", "3600.2", "3600.3", "3600.4", "3600.5"}, ""},
      {-0.867, -0.866998978, false, {"0", "200", "400", "600", "800", "1000"},
       "\xc3\x97" "1e-9 -0.867"},
      // An offset alone, below zero too.
      {999999.87, 1000000.13, true, {"0.90", "0.95", "1.00", "1.05", "1.10"},
       "+999999"},
      {-1000000.13, -999999.87, false, {"0.90", "0.95", "1.00", "1.05", "1.10"},
       "-1000001"},
      // Ticks that plain labels show.
      {-2.3, 2.24, true, {"-2", "-1", "0", "1", "2"}, ""},
      {-101.3, -101.045, true,
       {"-101.30", "-101.25", "-101.20", "-101.15", "-101.10", "-101.05"}, ""},
      // One value, at the centre.
      {3.0, 3.0, false, {"2.9", "3.0", "3.1"}, ""},
      {0.0, 0.0, true, {"-1.0", "-0.5", "0.0", "0.5", "1.0"}, ""},
      {-1e20, -1e20, true,
       {"-106", "-104", "-102", "-100", "-98", "-96", "-94"}, "\xc3\x97" "1e18"},
      // The step's rounding to 1, 2 or 5 units: a span of about 5 to 7.5
      // steps of 1 keeps 1, 7.5 to 17.5 of them take 2, up to 37.5 take 5.
      {0.0, 7.0, false, {"0", "1", "2", "3", "4", "5", "6", "7"}, ""},
      {0.0, 16.0, false,
       {"0", "2", "4", "6", "8", "10", "12", "14", "16"}, ""},
      {0.0, 36.0, false, {"0", "5", "10", "15", "20", "25", "30", "35"}, ""},
      // The ends of the range.
      {-1e308, 1.7e308, true, {"-100", "-50", "0", "50", "100", "150"},
       "\xc3\x97" "1e306"},
      {0.0, 1.2e-321, true, {"0", "200", "400", "600", "800", "1000", "1200"},
       "\xc3\x97" "1e-324"},
  };
  // clang-format on
  for (const axis_case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.low << " to " << c.high);
    const axis_ticks axis = plan_axis(c.low, c.high, c.margin);
    std::vector<std::string> labels;
    for (int k = 0; k < axis.count; ++k) labels.push_back(tick_text(axis, k));
    EXPECT_EQ(labels, c.labels);
    EXPECT_EQ(axis_note(axis), c.note);
    EXPECT_LE(axis.low, c.low);
    EXPECT_GE(axis.high, c.high);
  }
}

struct svg_case {
  const char* name;
  header_values values;
  std::size_t distinct_codes;  // codes cycle through this many values
  std::size_t lines;
};

header_texts texts_of(const std::string& bytes) {
  return read_header_texts(bytes);
}

// Every pixel coordinate of the polyline, in the order written.
std::vector<double> points_of(const std::string& svg) {
  std::vector<double> numbers;
  const std::size_t start = svg.find("points=\"");
  if (start == std::string::npos) return numbers;
  std::istringstream points(
      svg.substr(start + 8, svg.find('"', start + 8) - start - 8));
  double x = 0, y = 0;
  char comma = 0;
  while (points >> x >> comma >> y) {
    numbers.push_back(x);
    numbers.push_back(y);
  }
  return numbers;
}

TEST(BuildSvg, EveryRecordThatCanBeDrawnIsDrawn) {
  // clang-format off
  const svg_case cases[] = {
      {"contract example", {0.0, 0.5, 1e-6, 0.02}, 37, 512},
      {"a constant record", {0.0, 0.5, 1e-6, 0.02}, 1, 512},
      {"every x the same", {3.0, 0.0, 0.0, 1.0}, 37, 512},
      {"every x and y the same", {3.0, 0.0, 0.0, 0.0}, 37, 512},
      {"huge values", {1e300, 1e305, 1e300, 1e305}, 37, 512},
      {"near the top of the range", {-1e308, 1e306, 3e305, 1e306}, 37, 512},
      {"tiny values", {1e-300, 1e-305, 1e-302, 1e-305}, 37, 512},
      {"subnormal values", {0.0, 0.0, 4.9e-324, 4.9e-324}, 37, 512},
      {"stopped at an overflow", {0.0, 0.5, 1e-6, 0.02}, 37, 100},
      {"stopped before a line", {0.0, 0.5, 1e-6, 0.02}, 37, 0},
      {"stopped after one line", {0.0, 0.5, 1e-6, 0.02}, 37, 1},
  };
  // clang-format on
  const header_texts texts = texts_of("RUN1 <title>\r\nsecond\r\nthird\r\n");
  for (const svg_case& c : cases) {
    SCOPED_TRACE(c.name);
    sample_block samples;
    for (std::size_t k = 0; k < sample_count; ++k) {
      samples[k] = static_cast<unsigned char>(100 + k % c.distinct_codes);
    }
    std::string svg;
    build_svg(c.values, samples, c.lines, texts, svg);
    EXPECT_EQ(svg.rfind("<?xml", 0), 0u);
    EXPECT_EQ(svg.substr(svg.size() - 7), "</svg>\n");
    EXPECT_NE(svg.find(">RUN1 &lt;title&gt;</text>"), std::string::npos);
    EXPECT_NE(svg.find(">second  \xc2\xb7  third</text>"), std::string::npos);
    EXPECT_EQ(svg.find("nan"), std::string::npos);
    EXPECT_EQ(svg.find("inf"), std::string::npos);
    EXPECT_EQ(svg.find("stopped at sample") != std::string::npos,
              c.lines < sample_count);
    // Every point lies in the plot area, and a line of many points covers
    // its width.
    const std::vector<double> numbers = points_of(svg);
    ASSERT_EQ(numbers.size(), 2 * c.lines);
    double left = 800, right = 0;
    for (std::size_t i = 0; i < numbers.size(); i += 2) {
      EXPECT_GE(numbers[i], 80.0);
      EXPECT_LE(numbers[i], 770.0);
      EXPECT_GE(numbers[i + 1], 60.0);
      EXPECT_LE(numbers[i + 1], 390.0);
      left = std::min(left, numbers[i]);
      right = std::max(right, numbers[i]);
    }
    const bool spread = c.values.x_step != 0.0 && c.lines > 1;
    if (spread) {
      EXPECT_EQ(left, 80.0);
      EXPECT_EQ(right, 770.0);
    }
    // At least two ticks on each axis with labels.
    EXPECT_GE(std::count(svg.begin(), svg.end(), '\n'), 12);
  }
}

// The tick labels of one axis in the order drawn, with their positions
// along it: the x axis's labels stand below the plot area, centred; the y
// axis's to its left, ending at x = 72.
struct tick {
  double position;
  std::string label;
};

// The text elements of a picture: position, the attributes after it, and
// the text.
struct text_element {
  double x;
  double y;
  std::string attributes;
  std::string text;
};

std::vector<text_element> texts_in(const std::string& svg) {
  std::vector<text_element> texts;
  const std::string start = "<text x=\"";
  for (std::size_t at = svg.find(start); at != std::string::npos;
       at = svg.find(start, at + 1)) {
    std::istringstream element(svg.substr(at + start.size()));
    text_element text{};
    element >> text.x;
    element.ignore(5);  // "\" y=\""
    element >> text.y;
    std::getline(element, text.attributes, '>');
    std::getline(element, text.text, '<');
    texts.push_back(text);
  }
  return texts;
}

std::vector<tick> ticks_of(const std::string& svg, bool x_axis) {
  std::vector<tick> ticks;
  for (const text_element& text : texts_in(svg)) {
    if (x_axis && text.y == 408.0 &&
        text.attributes == "\" text-anchor=\"middle\"") {
      ticks.push_back({text.x, text.text});
    }
    if (!x_axis && text.x == 72.0 &&
        text.attributes == "\" text-anchor=\"end\"") {
      ticks.push_back({text.y, text.text});
    }
  }
  return ticks;
}

// The width of a label at 12 pixels, at most 0.64 of that for each digit,
// sign and point of a sans-serif font.
double label_width(const std::string& label) {
  return 7.7 * static_cast<double>(label.size());
}

// Checks what every picture must show: each axis with two ticks or more,
// at rising values (rightwards, upwards), each labelled otherwise than the
// one before (labels follow the values, so then all differ); every coordinate
// inside the 800 by 450 view box; every point of the line inside the plot area.
void expect_sound_picture(const std::string& svg) {
  for (const bool x_axis : {true, false}) {
    SCOPED_TRACE(x_axis ? "x axis" : "y axis");
    const std::vector<tick> ticks = ticks_of(svg, x_axis);
    EXPECT_GE(ticks.size(), 2u);
    for (std::size_t i = 1; i < ticks.size(); ++i) {
      const double rise = ticks[i].position - ticks[i - 1].position;
      if (!(x_axis ? rise > 0 : rise < 0)) {
        ADD_FAILURE() << "tick " << ticks[i].label << " not beyond "
                      << ticks[i - 1].label;
        break;
      }
      if (ticks[i].label == ticks[i - 1].label) {
        ADD_FAILURE() << "two ticks labelled " << ticks[i].label;
        break;
      }
      // Side by side below the x axis, the labels' widths must fit between
      // their ticks; stacked beside the y axis, their height.
      const double room = x_axis ? (label_width(ticks[i].label) +
                                    label_width(ticks[i - 1].label)) /
                                       2
                                 : 14.0;
      if (std::fabs(rise) < room) {
        ADD_FAILURE() << "labels " << ticks[i - 1].label << " and "
                      << ticks[i].label << " overlap";
        break;
      }
    }
    for (const tick& t : ticks) {
      const double width = label_width(t.label);
      const bool inside = x_axis ? t.position - width / 2 >= 0 &&
                                       t.position + width / 2 <= svg_width
                                 : 72 - width >= 0;
      if (!inside)
        ADD_FAILURE() << "label " << t.label << " leaves the picture";
    }
  }
  // Every attribute x, x1, x2, cx and y, y1, y2, cy.
  for (std::size_t at = svg.find("=\""); at != std::string::npos;
       at = svg.find("=\"", at + 1)) {
    const std::size_t name = svg.rfind(' ', at) + 1;
    const std::string attribute = svg.substr(name, at - name);
    if (attribute.find_first_not_of("cxy12") != std::string::npos ||
        attribute.find_first_of("xy") == std::string::npos) {
      continue;
    }
    const double value = std::strtod(svg.c_str() + at + 2, nullptr);
    const bool across = attribute.find('x') != std::string::npos;
    if (!(value >= 0 && value <= (across ? svg_width : svg_height))) {
      ADD_FAILURE() << "outside the picture: " << attribute << "=" << value;
      break;
    }
  }
  const std::vector<double> numbers = points_of(svg);
  for (std::size_t i = 0; i < numbers.size(); i += 2) {
    if (!(numbers[i] >= 80 && numbers[i] <= 770 && numbers[i + 1] >= 60 &&
          numbers[i + 1] <= 390)) {
      ADD_FAILURE() << "point outside the plot area: " << numbers[i] << ','
                    << numbers[i + 1];
      break;
    }
  }
}

struct odd_case {
  const char* name;
  header_values values;
  unsigned first_code;
  unsigned distinct_codes;  // codes cycle from the first through this many
};

std::string picture_of(const header_values& values, unsigned first_code,
                       unsigned distinct_codes) {
  sample_block samples;
  for (std::size_t k = 0; k < sample_count; ++k) {
    samples[k] = static_cast<unsigned char>(first_code + k % distinct_codes);
  }
  csv_text text;
  build_csv(values, samples, text);
  std::string svg;
  build_svg(values, samples, text.lines, texts_of("title\r\n"), svg);
  return svg;
}

// Values that four-digit labels cannot tell apart, or that lie only a few
// units of their last bit apart: subnormals, origins far above their steps,
// the ends of the double range.
TEST(BuildSvg, ValuesCloseTogetherGetTicksOfTheirOwn) {
  const double least = std::numeric_limits<double>::denorm_min();
  const double top = std::numeric_limits<double>::max();
  // clang-format off
  const odd_case cases[] = {
      {"a span of one subnormal", {0.0, 0.0, 1.0, least}, 128, 2},
      {"a span of three subnormals", {0.0, 0.0, 1.0, least}, 127, 4},
      {"subnormals around a subnormal offset", {0.0, -1e-321, 1.0, least}, 128, 3},
      {"subnormal steps of x", {0.0, 0.0, least, 1.0}, 100, 37},
      {"a subnormal origin and step", {-1e-320, 0.0, 3 * least, 1.0}, 100, 37},
      {"an origin far above its step", {2.2222222222222222e21, 0.0, 512.0, 1.0}, 100, 37},
      {"the same below zero", {-2.2222222222222222e21, 0.0, 512.0, 1.0}, 100, 37},
      {"an offset far above the scale", {0.0, -1e20, 1.0, 1.0}, 100, 37},
      {"steps below the last bit of 1", {1.0, -1.0, 1e-17, 1e-18}, 100, 37},
      {"just below a power of ten", {9999.5, -9999.5, 1e-4, 1e-5}, 100, 37},
      {"far origins near the top of the range", {1.7e308, 1.7e308, 1e290, 1e290}, 100, 37},
      {"the top of the range", {top, top, -1.0, 1.0}, 100, 37},
      {"both ends of the range", {-1e308, 0.0, 4e305, 1.4e306}, 0, 256},
  };
  // clang-format on
  for (const odd_case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string svg =
        picture_of(c.values, c.first_code, c.distinct_codes);
    expect_sound_picture(svg);
    EXPECT_EQ(points_of(svg).size(), 2 * sample_count);
  }
}

struct fit_case {
  const char* name;
  header_values values;
  unsigned first_code;
  unsigned distinct_codes;
  const char* x_note;  // what the x axis' end says, or ""
  const char* y_note;
};

// The line fills its frame: for values that differ by more than a few units
// of their last bit, it spans at least nine tenths of the plot area's width
// and height; values that are all alike are drawn at its centre. The labels
// tell the ticks apart, with an offset or factor where they need one.
TEST(BuildSvg, TheLineFillsItsFrame) {
  const double least = std::numeric_limits<double>::denorm_min();
  // clang-format off
  const fit_case cases[] = {
      {"the logger record", {3600.0, -101.3, 1e-3, 1e-3}, 0, 256, "", ""},
      {"a span small beside its origin", {-0.867, 0.0, 2e-9, 1.0}, 100, 37,
       "\xc3\x97" "1e-9 -0.867", ""},
      {"y of a million and a little", {0.0, -1e6, 1.0, 0.13 / 128}, 0, 256, "",
       "+999999"},
      {"negative steps", {5.0, 0.0, -1e-3, -0.02}, 100, 37, "", ""},
      {"subnormal steps and scales", {0.0, 0.0, 3 * least, 7 * least}, 100,
       37, "\xc3\x97" "1e-321", "\xc3\x97" "1e-324"},
      {"huge values", {1e300, 1e305, 1e300, 1e303}, 100, 37,
       "\xc3\x97" "1e300", "\xc3\x97" "1e303"},
      {"both ends of the range", {-1e308, 0.0, 4e305, 1.4e306}, 0, 256,
       "\xc3\x97" "1e306", "\xc3\x97" "1e306"},
      {"the example record", {0.0, 0.5, 1e-6, 0.02}, 100, 37,
       "\xc3\x97" "1e-6", ""},
      {"flat y", {0.0, 0.5, 1e-6, 0.0}, 100, 37, "\xc3\x97" "1e-6", ""},
      {"flat x and y", {3.0, 0.5, 0.0, 0.0}, 100, 37, "", ""},
      {"steps below the last bit of 1", {1.0, -1.0, 1e-17, 1e-18}, 100, 37,
       "\xc3\x97" "1e-15 +1", ""},
  };
  // clang-format on
  for (const fit_case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string svg =
        picture_of(c.values, c.first_code, c.distinct_codes);
    expect_sound_picture(svg);
    const std::vector<double> points = points_of(svg);
    ASSERT_EQ(points.size(), 2 * sample_count);
    for (const bool x_axis : {true, false}) {
      SCOPED_TRACE(x_axis ? "x" : "y");
      double low = 1e9, high = -1e9;
      for (std::size_t i = x_axis ? 0 : 1; i < points.size(); i += 2) {
        low = std::min(low, points[i]);
        high = std::max(high, points[i]);
      }
      // The values as the CSV file holds them.
      double smallest = 0, largest = 0;
      for (std::size_t k = 0; k < sample_count; ++k) {
        const double v =
            x_axis
                ? scale_x(c.values, k)
                : scale_y(c.values, static_cast<unsigned char>(
                                        c.first_code + k % c.distinct_codes));
        smallest = k == 0 ? v : std::min(smallest, v);
        largest = k == 0 ? v : std::max(largest, v);
      }
      const double magnitude =
          std::max(std::fabs(smallest), std::fabs(largest));
      const double last_bit = magnitude - std::nextafter(magnitude, 0.0);
      const double length = x_axis ? 690.0 : 330.0;
      if (largest / 2 - smallest / 2 > 2 * last_bit) {
        EXPECT_GE(high - low, 0.9 * length);
      } else {
        EXPECT_LE(high - low, 0.2 * length);
        EXPECT_NEAR((low + high) / 2, x_axis ? 425.0 : 225.0, 0.2 * length);
      }
    }
    // The offset or factor, once each.
    std::string x_note, y_note;
    for (const text_element& text : texts_in(svg)) {
      if (text.attributes.find("font-size=\"11\"") == std::string::npos) {
        continue;
      }
      (text.y > 390 ? x_note : y_note) = text.text;
    }
    EXPECT_EQ(x_note, c.x_note);
    EXPECT_EQ(y_note, c.y_note);
  }
}

// Records drawn at random over the whole double range, with steps from a
// few units of the origin's last bit to far beyond the origin; some stop at
// an overflow.
TEST(BuildSvg, RandomRecordsGetSoundPictures) {
  std::mt19937_64 random(20261224);
  const auto magnitude = [&](int lowest, int highest) {
    std::uniform_int_distribution<int> exponent(lowest, highest);
    std::uniform_real_distribution<double> mantissa(1.0, 10.0);
    const double sign = random() % 2 == 0 ? 1.0 : -1.0;
    return sign * mantissa(random) * std::pow(10.0, exponent(random));
  };
  for (int draw = 0; draw < 300; ++draw) {
    header_values values;
    values.x_origin = magnitude(-320, 308);
    values.x_step = values.x_origin * magnitude(-24, 4);
    values.y_offset = magnitude(-320, 308);
    values.y_scale = values.y_offset * magnitude(-24, 4) / 128;
    SCOPED_TRACE(testing::Message()
                 << std::hexfloat << "x origin " << values.x_origin
                 << ", x step " << values.x_step << ", y offset "
                 << values.y_offset << ", y scale " << values.y_scale);
    expect_sound_picture(picture_of(values, 100, 37));
  }
}

std::string file_bytes(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  EXPECT_TRUE(in.is_open()) << path;
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// The pictures of records whose values lie a few units of their last bit
// apart, as an x86-64 build drew them, with `rec2csv --plot` on the header
// and samples beside them: every platform must draw the same bytes.
TEST(BuildSvg, CloseValuesDrawTheSameBytesOnEveryPlatform) {
  for (const char* name : {"subnormal", "far-origin"}) {
    SCOPED_TRACE(name);
    const std::string base = std::string(REC2CSV_TEST_DATA "/pictures/") + name;
    const std::string header = file_bytes(base + ".hdr");
    const std::string data = file_bytes(base + ".dat");
    ASSERT_EQ(data.size(), sample_count);
    sample_block samples;
    std::memcpy(samples, data.data(), sample_count);
    const header_values values = read_header(header, "unused.hdr");
    csv_text text;
    build_csv(values, samples, text);
    std::string svg;
    build_svg(values, samples, text.lines, read_header_texts(header), svg);
    const std::string expected = file_bytes(base + ".svg");
    const auto differ =
        std::mismatch(svg.begin(), svg.end(), expected.begin(), expected.end());
    const auto at = static_cast<std::size_t>(differ.first - svg.begin());
    EXPECT_TRUE(svg == expected)
        << "first difference at byte " << at << ": drawn \""
        << svg.substr(at, 40) << "\", expected \"" << expected.substr(at, 40)
        << '"';
  }
}
}  // namespace
}  // namespace rec2csv
