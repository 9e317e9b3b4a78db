/*
 * Computes a single sample's x or y through scale().
 */
#include "record/values.h"

#include <cstddef>

#include "numbers/scale.h"

namespace rec2csv {

// The offset is negated because scale() adds its last term.
double scale_y(const header_values& values, unsigned char code) {
  return scale(code - sample_zero, values.y_scale, -values.y_offset);
}

// An index below sample_count fits an int.
double scale_x(const header_values& values, std::size_t index) {
  return scale(static_cast<int>(index), values.x_step, values.x_origin);
}

}  // namespace rec2csv
