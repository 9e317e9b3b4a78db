// The x and y values of a record's samples: sample k's x is
// k * x_step + x_origin and its y (code - 128) * y_scale - y_offset, each
// computed exactly and rounded as scale() rounds.
#pragma once

#include <cstddef>

#include "numbers/binary_value.h"
#include "numbers/scale.h"
#include "record/header.h"
#include "record/record.h"

namespace rec2csv {

// (code - 128) * y_scale - y_offset, the product exact and the difference
// rounded to a 64-bit significand, then once to double (see scale()).
// Example: code 0, y_scale 0.02, y_offset 0.5 -> -3.06.
[[nodiscard]] double scale_y(const header_values& values, unsigned char code);

// index * x_step + x_origin, evaluated as scale_y is.
// Example: index 511, x_step 1e-6, x_origin 0 -> 0.000511.
[[nodiscard]] double scale_x(const header_values& values, std::size_t index);

// Goes through the samples in order, the one way from codes to values that
// the CSV text and the C interface share. Each distinct code's y is scaled
// once and, where finite, handed to `keep_y(y)`, whose result of type Kept
// (the y's text, or its double) stands for it from then on; a y that is not
// finite is kept as `beyond`. Then sample k's x and its code's Kept go to
// `take_line(k, x, kept)`, which says whether the lines go on (false for
// `beyond`). The lines stop before the first sample whose x is not finite
// or whose take_line says false, and the number taken is returned. Both
// calls are inlined, since they are the inner loop of every conversion.
// Example: x_step 1e-6, x_origin 0, y_scale 0.02, y_offset 0.5 and every
// code 0 -> keep_y called once, with -3.06; take_line(511, 0.000511, its
// Kept) last; 512 returned. With x_origin 1.7e308 and x_step 1e306, 10.
template <class Kept, class KeepY, class TakeLine>
[[gnu::always_inline]] inline std::size_t for_each_line(
    const header_values& values, const sample_block& samples,
    const Kept& beyond, KeepY keep_y, TakeLine take_line) {
  Kept kept[code_table_size];
  bool known[code_table_size] = {};
  const scaling y_terms = prepare_scaling(values.y_scale, -values.y_offset);
  const scaling x_terms = prepare_scaling(values.x_step, values.x_origin);
  std::size_t k = 0;
  for (; k < sample_count; ++k) {
    const unsigned char code = samples[k];
    if (!known[code]) {
      binary_value y;
      kept[code] =
          scale_binary(y_terms, code - sample_zero, y) ? keep_y(y) : beyond;
      known[code] = true;
    }
    // Set above if it was not known before.
    // cppcheck-suppress uninitvar
    const Kept& y = kept[code];
    binary_value x;
    if (!scale_binary(x_terms, static_cast<int>(k), x) || !take_line(k, x, y)) {
      break;
    }
  }
  return k;
}

}  // namespace rec2csv
