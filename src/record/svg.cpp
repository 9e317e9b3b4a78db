#include "record/svg.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>
#include <string>

#include "numbers/binary_value.h"
#include "record/axis.h"
#include "record/header.h"
#include "record/values.h"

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

// The pixel of `value` along an axis of `length` pixels from `start`;
// `reversed` for the y axis, which grows upwards. Differences of subnormals
// are exact where their halves are not; halves keep the difference of two
// huge values of opposite signs within the double range.
double pixel_of(const axis_ticks& a, double value, int start, int length,
                bool reversed) {
  const double span = a.high - a.low;
  const double share = std::isfinite(span)
                           ? (value - a.low) / span
                           : (value / 2 - a.low / 2) / (a.high / 2 - a.low / 2);
  return start + (reversed ? 1 - share : share) * length;
}

double tick_value(const axis_ticks& a, int k) {
  return decimal_value(a.first + k * a.stride, a.power);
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

void append_ticks(std::string& svg, const axis_ticks& x, const axis_ticks& y) {
  constexpr double bottom = plot_top + plot_height;
  constexpr double right = plot_left + plot_width;
  for (int k = 0; k < x.count; ++k) {
    const double px =
        pixel_of(x, tick_value(x, k), plot_left, plot_width, false);
    append_line(svg, px, plot_top, px, bottom, " stroke=\"#e4e4e4\"");
    append_line(svg, px, bottom, px, bottom + 5, " stroke=\"#000000\"");
    append_text(svg, px, bottom + 18, " text-anchor=\"middle\"",
                tick_text(x, k));
  }
  for (int k = 0; k < y.count; ++k) {
    const double py =
        pixel_of(y, tick_value(y, k), plot_top, plot_height, true);
    append_line(svg, plot_left, py, right, py, " stroke=\"#e4e4e4\"");
    append_line(svg, plot_left - 5, py, plot_left, py, " stroke=\"#000000\"");
    append_text(svg, plot_left - 8, py + 4, " text-anchor=\"end\"",
                tick_text(y, k));
  }
  // The offset or factor of each axis, once, at its end: beneath the x
  // axis's labels at the right, and above the y axis.
  const std::string x_note = axis_note(x);
  if (!x_note.empty()) {
    append_text(svg, right, bottom + 34,
                " text-anchor=\"end\" font-size=\"11\"", x_note);
  }
  const std::string y_note = axis_note(y);
  if (!y_note.empty()) {
    append_text(svg, plot_left, plot_top - 5,
                " text-anchor=\"start\" font-size=\"11\"", y_note);
  }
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

void build_svg(const header_values& values, const sample_block& samples,
               std::size_t lines, const header_texts& texts, std::string& svg) {
  double xs[sample_count], ys[sample_count];
  double x_low = 0, x_high = 0, y_low = 0, y_high = 0;
  constexpr double beyond = std::numeric_limits<double>::infinity();
  const auto keep_y = [](const binary_value& y) { return double_of(y); };
  const auto take_line = [&](std::size_t k, const binary_value& x_value,
                             double y_value) {
    if (k == lines || y_value == beyond) return false;
    xs[k] = double_of(x_value);
    ys[k] = y_value;
    x_low = k == 0 ? xs[k] : std::min(x_low, xs[k]);
    x_high = k == 0 ? xs[k] : std::max(x_high, xs[k]);
    y_low = k == 0 ? ys[k] : std::min(y_low, ys[k]);
    y_high = k == 0 ? ys[k] : std::max(y_high, ys[k]);
    return true;
  };
  // As many as `lines`, which never reaches a value beyond the range.
  const std::size_t points =
      for_each_line(values, samples, beyond, keep_y, take_line);
  // Negative zeros would make two zero ends look apart.
  const axis_ticks x = plan_axis(x_low + 0.0, x_high + 0.0, false);
  const axis_ticks y = plan_axis(y_low + 0.0, y_high + 0.0, true);

  svg.clear();
  svg.reserve(16384);
  const std::string width = std::to_string(svg_width);
  const std::string height = std::to_string(svg_height);
  svg += "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n";
  svg += "<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"" + width +
         "\" height=\"" + height + "\" viewBox=\"0 0 " + width + ' ' + height +
         "\" font-family=\"sans-serif\" font-size=\"12\">\n";
  svg += "<rect width=\"" + width + "\" height=\"" + height +
         "\" fill=\"#ffffff\"/>\n";
  append_title(svg, texts);
  append_ticks(svg, x, y);
  svg += "<rect x=\"" + std::to_string(plot_left) + "\" y=\"" +
         std::to_string(plot_top) + "\" width=\"" + std::to_string(plot_width) +
         "\" height=\"" + std::to_string(plot_height) +
         "\" fill=\"none\" stroke=\"#000000\"/>\n";
  svg +=
      "<polyline fill=\"none\" stroke=\"#1f5fbf\" stroke-width=\"1.5\" "
      "stroke-linejoin=\"round\" points=\"";
  for (std::size_t k = 0; k < points; ++k) {
    if (k != 0) svg += ' ';
    append_pixel(pixel_of(x, xs[k], plot_left, plot_width, false), svg);
    svg += ',';
    append_pixel(pixel_of(y, ys[k], plot_top, plot_height, true), svg);
  }
  svg += "\"/>\n";
  // A line of one point has no length to show; the point is drawn as a dot.
  if (points == 1) {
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
  append_text(svg, 10, plot_top + plot_height / 2.0,
              " text-anchor=\"middle\" font-style=\"italic\"", "y");
  svg += "</svg>\n";
}

}  // namespace rec2csv
