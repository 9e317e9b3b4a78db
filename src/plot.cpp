#include "plot.h"

#include <algorithm>
#include <cmath>
#include <limits>

#include "number_text.h"
#include "scale.h"

namespace rec2csv {

namespace {

// The plot area within the picture, in pixels.
constexpr int plot_left = 80;
constexpr int plot_top = 60;
constexpr int plot_width = 690;
constexpr int plot_height = 330;

constexpr std::string_view replacement = "\xef\xbf\xbd";  // U+FFFD

bool is_continuation(unsigned char byte) { return (byte & 0xc0) == 0x80; }

// The character at the front of `text`: its length in bytes, and whether
// it is shown as it is. Controls (C0 but tab, DEL and C1) are replaced as one
// character each; a byte that begins no valid UTF-8 sequence, or one of a
// character XML does not allow, is replaced alone.
struct character {
  std::size_t length;
  bool shown;
};

character next_character(std::string_view text) {
  const auto byte = [&](std::size_t i) {
    return static_cast<unsigned char>(text[i]);
  };
  constexpr character invalid{1, false};
  const unsigned char lead = byte(0);
  if (lead < 0x80) return {1, (lead >= 0x20 && lead != 0x7f) || lead == '\t'};
  std::size_t length = 0;
  unsigned char low = 0x80, high = 0xbf;  // the second byte's range
  if (lead >= 0xc2 && lead <= 0xdf) {
    length = 2;
  } else if (lead >= 0xe0 && lead <= 0xef) {
    length = 3;
    if (lead == 0xe0) low = 0xa0;   // no overlong forms
    if (lead == 0xed) high = 0x9f;  // no surrogates
  } else if (lead >= 0xf0 && lead <= 0xf4) {
    length = 4;
    if (lead == 0xf0) low = 0x90;
    if (lead == 0xf4) high = 0x8f;  // nothing beyond U+10FFFF
  } else {
    return invalid;
  }
  if (text.size() < length || byte(1) < low || byte(1) > high) return invalid;
  for (std::size_t i = 2; i < length; ++i) {
    if (!is_continuation(byte(i))) return invalid;
  }
  // U+FFFE and U+FFFF are not characters XML allows.
  if (lead == 0xef && byte(1) == 0xbf && byte(2) >= 0xbe) return invalid;
  // U+0080 to U+009F, the C1 controls.
  if (lead == 0xc2 && byte(1) < 0xa0) return {2, false};
  return {length, true};
}

// A pixel position with one decimal, from its tenths rounded half up: exact,
// so every platform writes the same digits. Positions lie inside the
// picture; one that does not (which the axes never give) is taken to its
// nearest edge rather than converted beyond the integer's range.
void append_pixel(double pixel, std::string& out) {
  double rounded = std::floor(pixel * 10 + 0.5);
  if (!(rounded >= 0)) rounded = 0;  // not-a-number, too
  rounded = std::min(rounded, svg_width * 10.0);
  auto tenths = static_cast<unsigned>(rounded);
  char text[8];
  char* start = text + sizeof text;
  *--start = static_cast<char>('0' + tenths % 10);
  *--start = '.';
  tenths /= 10;
  do {
    *--start = static_cast<char>('0' + tenths % 10);
    tenths /= 10;
  } while (tenths != 0);
  out.append(start, static_cast<std::size_t>(text + sizeof text - start));
}

// An axis from `low` to `high` (low < high) with ticks at round values,
// every `step` from the first multiple of it in the range.
struct axis {
  double low;
  double high;
  double step;
};

// The axis `a` widened by `pad` on each side, or by twice `pad` on one side
// where the other would leave the double range.
axis widened(axis a, double pad) {
  axis result{a.low - pad, a.high + pad, a.step};
  if (!std::isfinite(result.high)) result = {a.low - 2 * pad, a.high, a.step};
  if (!std::isfinite(result.low)) result = {a.low, a.high + 2 * pad, a.step};
  return result;
}

// A span of about a twentieth of |value| on each side of a single value, or
// 1 around zero, kept within the double range.
axis around(double value) {
  return widened({value, value, 0.0},
                 value == 0.0 ? 1.0 : std::fabs(value) / 16);
}

// The least step between ticks whose labels, four significant digits each,
// still differ on an axis that reaches to about `magnitude`: one unit of the
// fourth digit in the decade of the magnitude with a hundredth added, so
// that an axis widened a little beyond a power of ten is still covered. A
// step that would fall below the subnormals' spacing gets one of it more,
// as its powers of ten are rounded to that spacing. Powers of ten come from
// repeated products and quotients, as in round_step.
double least_step(double magnitude) {
  constexpr double headroom = 1.01;
  double power = 1.0;
  for (int i = 0; i < 400 && power / headroom > magnitude; ++i) power /= 10;
  for (int i = 0; i < 400 && power * 10 / headroom <= magnitude; ++i) {
    power *= 10;
  }
  double least = power / 1000;
  if (least < std::numeric_limits<double>::min()) {
    least += std::numeric_limits<double>::denorm_min();
  }
  return least;
}

// The round step of 1, 2 or 5 times a power of ten that divides the span
// into about `parts` parts, or 0 where none can be found. Powers of ten come
// from repeated products and quotients, not from a library's logarithm,
// whose last bit may differ between platforms.
double round_step(double low, double high, double parts) {
  // Halves keep the span within the double range.
  const double rough = (high / 2 - low / 2) / (parts / 2);
  double power = 1.0;
  for (int i = 0; i < 400 && power > rough; ++i) power /= 10;
  for (int i = 0; i < 400 && power * 10 <= rough; ++i) power *= 10;
  if (!(power > 0.0) || !std::isfinite(power * 10)) return 0.0;
  const double ratio = rough / power;
  return power * (ratio < 1.5 ? 1 : ratio < 3.5 ? 2 : ratio < 7.5 ? 5 : 10);
}

// The ticks of an axis, at most a dozen, at strictly rising values.
template <typename Each>
void for_each_tick(const axis& a, Each each) {
  if (!(a.step > 0.0)) return;
  double k = std::ceil(a.low / a.step);
  double last = -std::numeric_limits<double>::infinity();
  for (int count = 0; count < 12; ++count, k += 1) {
    const double value = k * a.step;
    if (value > a.high || !std::isfinite(value) || !(value > last)) break;
    each(value);
    last = value;
  }
}

int tick_count(const axis& a) {
  int count = 0;
  for_each_tick(a, [&](double) { ++count; });
  return count;
}

// An axis over the values from `low` to `high` with at least two ticks,
// whose labels differ. A span too narrow for that (values a few units of
// their last bit apart, or of the fourth digit) is widened to three of the
// least steps, which always hold two ticks with room to spare.
axis axis_of(double low, double high) {
  axis result = low < high ? axis{low, high, 0.0} : around(low);
  const double least =
      least_step(std::max(std::fabs(result.low), std::fabs(result.high)));
  // An infinite span is never too narrow.
  if (result.high - result.low < 3 * least) {
    result = widened(result, 3 * least / 2);
  }
  result.step = std::max(round_step(result.low, result.high, 5), least);
  if (tick_count(result) < 2) {
    result.step = std::max(round_step(result.low, result.high, 10), least);
  }
  return result;
}

// The axis widened by a tenth of its span at each end, where that stays
// within the double range, so that the line keeps clear of the frame.
axis with_margin(axis a) {
  const double margin = (a.high / 2 - a.low / 2) / 5;
  if (std::isfinite(a.low - margin) && std::isfinite(a.high + margin)) {
    a.low -= margin;
    a.high += margin;
  }
  return a;
}

// The pixel of `value` along an axis of `length` pixels from `start`;
// `reversed` for the y axis, which grows upwards. Differences of subnormals
// are exact where their halves are not; halves keep the difference of two
// huge values of opposite signs within the double range.
double pixel_of(const axis& a, double value, int start, int length,
                bool reversed) {
  const double span = a.high - a.low;
  const double share = std::isfinite(span)
                           ? (value - a.low) / span
                           : (value / 2 - a.low / 2) / (a.high / 2 - a.low / 2);
  return start + (reversed ? 1 - share : share) * length;
}

void append_text(std::string& svg, double x, double y,
                 std::string_view attributes, std::string_view text) {
  svg += "<text x=\"";
  append_pixel(x, svg);
  svg += "\" y=\"";
  append_pixel(y, svg);
  svg += '"';
  svg += attributes;
  svg += '>';
  append_xml_text(text, svg);
  svg += "</text>\n";
}

void append_line(std::string& svg, double x1, double y1, double x2, double y2,
                 std::string_view attributes) {
  svg += "<line x1=\"";
  append_pixel(x1, svg);
  svg += "\" y1=\"";
  append_pixel(y1, svg);
  svg += "\" x2=\"";
  append_pixel(x2, svg);
  svg += "\" y2=\"";
  append_pixel(y2, svg);
  svg += '"';
  svg += attributes;
  svg += "/>\n";
}

void append_ticks(std::string& svg, const axis& x, const axis& y) {
  constexpr double bottom = plot_top + plot_height;
  constexpr double right = plot_left + plot_width;
  for_each_tick(x, [&](double value) {
    const double px = pixel_of(x, value, plot_left, plot_width, false);
    append_line(svg, px, plot_top, px, bottom, " stroke=\"#e4e4e4\"");
    append_line(svg, px, bottom, px, bottom + 5, " stroke=\"#000000\"");
    append_text(svg, px, bottom + 18, " text-anchor=\"middle\"",
                tick_label(value));
  });
  for_each_tick(y, [&](double value) {
    const double py = pixel_of(y, value, plot_top, plot_height, true);
    append_line(svg, plot_left, py, right, py, " stroke=\"#e4e4e4\"");
    append_line(svg, plot_left - 5, py, plot_left, py, " stroke=\"#000000\"");
    append_text(svg, plot_left - 8, py + 4, " text-anchor=\"end\"",
                tick_label(value));
  });
}

void append_title(std::string& svg, const header_texts& texts) {
  const auto line = [&](int i) {
    return std::string_view(texts.lines[i], texts.lengths[i]);
  };
  append_text(svg, svg_width / 2.0, 24,
              " text-anchor=\"middle\" font-size=\"16\" font-weight=\"bold\"",
              line(0));
  std::string subtitle(line(1));
  if (!subtitle.empty() && texts.lengths[2] != 0) subtitle += "  \xc2\xb7  ";
  subtitle += line(2);
  append_text(svg, svg_width / 2.0, 44,
              " text-anchor=\"middle\" fill=\"#555555\"", subtitle);
}

}  // namespace

void append_xml_text(std::string_view text, std::string& out) {
  while (!text.empty()) {
    const character next = next_character(text);
    if (!next.shown) {
      out += replacement;
      text.remove_prefix(next.length);
      continue;
    }
    switch (text[0]) {
      case '&':
        out += "&amp;";
        break;
      case '<':
        out += "&lt;";
        break;
      case '>':
        out += "&gt;";
        break;
      case '"':
        out += "&quot;";
        break;
      case '\'':
        out += "&apos;";
        break;
      default:
        out.append(text.substr(0, next.length));
    }
    text.remove_prefix(next.length);
  }
}

std::string tick_label(double value) {
  if (value == 0.0) return "0";
  const decimal_digits four = digits_of(value);
  std::string digits = std::to_string(four.first * 1000 + four.rest);
  while (digits.size() > 1 && digits.back() == '0') digits.pop_back();
  const int exponent = four.exponent;

  std::string label = four.negative ? "-" : "";
  const auto count = static_cast<int>(digits.size());
  if (exponent >= -3 && exponent <= 5) {
    if (exponent < 0) {
      label += "0.";
      label.append(static_cast<std::size_t>(-exponent - 1), '0');
      label += digits;
    } else if (exponent + 1 >= count) {
      label += digits;
      label.append(static_cast<std::size_t>(exponent + 1 - count), '0');
    } else {
      label.append(digits, 0, static_cast<std::size_t>(exponent + 1));
      label += '.';
      label.append(digits, static_cast<std::size_t>(exponent + 1));
    }
    return label;
  }
  label += digits[0];
  if (count > 1) {
    label += '.';
    label.append(digits, 1);
  }
  label += 'e';
  label += std::to_string(exponent);
  return label;
}

void build_svg(const header_values& values, const sample_block& samples,
               std::size_t lines, const header_texts& texts, std::string& svg) {
  double xs[sample_count], ys[sample_count];
  double x_low = 0, x_high = 0, y_low = 0, y_high = 0;
  const scaling x_terms = prepare_scaling(values.x_step, values.x_origin);
  const scaling y_terms = prepare_scaling(values.y_scale, -values.y_offset);
  for (std::size_t k = 0; k < lines; ++k) {
    xs[k] = scale(x_terms, static_cast<int>(k));
    ys[k] = scale(y_terms, samples[k] - sample_zero);
    x_low = k == 0 ? xs[k] : std::min(x_low, xs[k]);
    x_high = k == 0 ? xs[k] : std::max(x_high, xs[k]);
    y_low = k == 0 ? ys[k] : std::min(y_low, ys[k]);
    y_high = k == 0 ? ys[k] : std::max(y_high, ys[k]);
  }
  // Negative zeros would make two zero ends look apart.
  const axis x = axis_of(x_low + 0.0, x_high + 0.0);
  const axis y = with_margin(axis_of(y_low + 0.0, y_high + 0.0));

  svg.clear();
  svg.reserve(16384);
  svg +=
      "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
      "<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"800\" height=\"450\" "
      "viewBox=\"0 0 800 450\" font-family=\"sans-serif\" font-size=\"12\">\n"
      "<rect width=\"800\" height=\"450\" fill=\"#ffffff\"/>\n";
  append_title(svg, texts);
  append_ticks(svg, x, y);
  svg +=
      "<rect x=\"80\" y=\"60\" width=\"690\" height=\"330\" fill=\"none\" "
      "stroke=\"#000000\"/>\n";
  svg +=
      "<polyline fill=\"none\" stroke=\"#1f5fbf\" stroke-width=\"1.5\" "
      "stroke-linejoin=\"round\" points=\"";
  for (std::size_t k = 0; k < lines; ++k) {
    if (k != 0) svg += ' ';
    append_pixel(pixel_of(x, xs[k], plot_left, plot_width, false), svg);
    svg += ',';
    append_pixel(pixel_of(y, ys[k], plot_top, plot_height, true), svg);
  }
  svg += "\"/>\n";
  // A line of one point has no length to show; the point is drawn as a dot.
  if (lines == 1) {
    svg += "<circle cx=\"";
    append_pixel(pixel_of(x, xs[0], plot_left, plot_width, false), svg);
    svg += "\" cy=\"";
    append_pixel(pixel_of(y, ys[0], plot_top, plot_height, true), svg);
    svg += "\" r=\"2.5\" fill=\"#1f5fbf\"/>\n";
  }
  if (lines < sample_count) {
    std::string note = "stopped at sample ";
    note += std::to_string(lines);
    note += ": a value beyond the range of a double";
    append_text(svg, plot_left + plot_width - 6.0, plot_top + 16.0,
                " text-anchor=\"end\" fill=\"#c00000\"", note);
  }
  append_text(svg, plot_left + plot_width / 2.0, svg_height - 12.0,
              " text-anchor=\"middle\" font-style=\"italic\"", "x");
  append_text(svg, 24, plot_top + plot_height / 2.0,
              " text-anchor=\"middle\" font-style=\"italic\"", "y");
  svg += "</svg>\n";
}

}  // namespace rec2csv
