#include "csv.h"

#include <cmath>

namespace rec2csv {

double scale_y(const header_values& values, unsigned char code) {
  const long double centred = static_cast<long double>(code) - sample_zero;
  return static_cast<double>(centred * values.y_scale - values.y_offset);
}

double scale_x(const header_values& values, std::size_t index) {
  const long double position = static_cast<long double>(index);
  return static_cast<double>(position * values.x_step + values.x_origin);
}

void build_csv(const header_values& values, const sample_block& samples,
               csv_text& text) {
  char* out = text.bytes;
  std::size_t k = 0;
  for (; k < sample_count; ++k) {
    const double y = scale_y(values, samples[k]);
    const double x = scale_x(values, k);
    if (!std::isfinite(x) || !std::isfinite(y)) break;
    out += format_scientific(x, out);
    *out++ = ',';
    out += format_scientific(y, out);
    *out++ = '\n';
  }
  text.length = static_cast<std::size_t>(out - text.bytes);
  text.lines = k;
}

}  // namespace rec2csv
