// The exact scaling of a sample: a small integer times a double plus a
// double, with the rounding of a 64-bit significand followed by the rounding
// to double, computed in integers so that every platform gives the same bits.
#pragma once

#include <cstdint>

namespace rec2csv {

// a and b of scale() taken apart once for many n. Where both terms, aligned
// at the lower one's last bit, stay below 2^62 for every n, n * a + b is an
// exact 64-bit integer sum, `aligned_a` * n + `aligned_b` times
// 2^`aligned_exponent`, which needs no first rounding.
struct scaling {
  double a;
  double b;
  bool aligned;
  std::int64_t aligned_a;
  std::int64_t aligned_b;
  int aligned_exponent;
};

// Example: prepare_scaling(0.02, -0.5) is aligned, and
// scale(prepare_scaling(0.02, -0.5), -128) == scale(-128, 0.02, -0.5).
[[nodiscard]] scaling prepare_scaling(double a, double b);
[[nodiscard]] double scale(const scaling& terms, int n);

// n * a + b for n from -512 to 512: the exact value rounded to a 64-bit
// significand (to nearest, ties to even, with an exponent range that never
// overflows or underflows here), then rounded to double (to nearest, ties to
// even, with subnormals, and with overflow to infinity from the midpoint
// between the largest double and 2^1024 on). An exact zero is +0.0 unless
// both n * a and b are zeros of negative sign. A non-finite a or b gives a
// non-finite result, as 0 * infinity does.
// Example: scale(-128, 0.02, -0.5) -> -3.06, which plain double arithmetic
// misses by one unit in the last place (-3.0600000000000005).
[[nodiscard]] double scale(int n, double a, double b);

}  // namespace rec2csv
