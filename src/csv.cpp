#include "csv.h"

#include <cmath>
#include <cstring>

#include "scale.h"

namespace rec2csv {

double scale_y(const header_values& values, unsigned char code) {
  return scale(code - sample_zero, values.y_scale, -values.y_offset);
}

double scale_x(const header_values& values, std::size_t index) {
  return scale(static_cast<int>(index), values.x_step, values.x_origin);
}

namespace {

// The text of one value, or length 0 when the value is not finite.
struct value_text {
  std::size_t length;
  char bytes[value_text_size];
};

value_text text_of(const scaling& terms, int n) {
  value_text text{0, {}};
  binary_value value;
  if (scale_binary(terms, n, value)) {
    text.length = format_scientific(value, text.bytes);
  }
  return text;
}

}  // namespace

void build_csv(const header_values& values, const sample_block& samples,
               csv_text& text) {
  // A y value and its text depend only on the code, and records repeat
  // codes, so each distinct code is scaled and formatted once.
  value_text y_texts[256];
  bool known[256] = {};
  const scaling y_terms = prepare_scaling(values.y_scale, -values.y_offset);
  const scaling x_terms = prepare_scaling(values.x_step, values.x_origin);
  char* out = text.bytes;
  std::size_t k = 0;
  for (; k < sample_count; ++k) {
    const unsigned char code = samples[k];
    if (!known[code]) {
      y_texts[code] = text_of(y_terms, code - sample_zero);
      known[code] = true;
    }
    // Set above if it was not known before.
    // cppcheck-suppress uninitvar
    const value_text& y = y_texts[code];
    binary_value x;
    if (!scale_binary(x_terms, static_cast<int>(k), x) || y.length == 0) break;
    out += format_scientific(x, out);
    *out++ = ',';
    // The text is copied whole, as one fixed-size move, and the line goes on
    // from where its length ends; the buffer has room for the overhang.
    std::memcpy(out, y.bytes, sizeof y.bytes);
    out += y.length;
    *out++ = '\n';
  }
  text.length = static_cast<std::size_t>(out - text.bytes);
  text.lines = k;
}

}  // namespace rec2csv
