// The picture's pieces: text made safe for XML, tick labels, and the
// document for records of every odd shape.
#include "plot.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <sstream>
#include <string>
#include <vector>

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

TEST(TickLabel, ShortRoundNumbers) {
  // clang-format off
  const label_case cases[] = {
      {0.30000000000000004, "0.3"}, {2.5e-6, "2.5e-6"}, {0.0, "0"},
      {-0.0, "0"}, {100.0, "100"}, {0.001, "0.001"}, {-0.0005, "-5e-4"},
      {999999.0, "1e6"}, {250000.0, "250000"}, {1e6, "1e6"},
      {-1.5e300, "-1.5e300"}, {4.9e-324, "4.941e-324"}, {12.5, "12.5"},
  };
  // clang-format on
  for (const label_case& c : cases) {
    SCOPED_TRACE(c.label);
    EXPECT_EQ(tick_label(c.value), c.label);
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

}  // namespace
}  // namespace rec2csv
