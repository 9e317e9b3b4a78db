// The exact scaling of a sample: a small integer times a double plus a
// double, with the rounding of a 64-bit significand followed by the rounding
// to double, computed in integers so that every platform gives the same bits.
#pragma once

#include <bit>
#include <cstdint>

#include "number_text.h"
#include "uint128.h"

namespace rec2csv {

// a and b of scale() taken apart once for many n. Where both terms, aligned
// at the lower one's last bit, stay below 2^62 for every n, n * a + b is an
// exact 64-bit integer sum, `aligned_a` * n + `aligned_b` times
// 2^`aligned_exponent`, which needs no first rounding; `aligned` is set only
// where, in addition, every such sum but zero is a normal double.
// Terms too far apart for that, but within 126 bits of each other, are kept
// aligned as 128-bit magnitudes with their signs (`wide`).
struct scaling {
  double a;
  double b;
  bool aligned;
  std::int64_t aligned_a;
  std::int64_t aligned_b;
  int aligned_exponent;
  bool wide;
  bool wide_a_negative;
  bool wide_b_negative;
  uint128 wide_a;
  uint128 wide_b;
};

// Example: prepare_scaling(0.02, -0.5) is aligned, and
// scale(prepare_scaling(0.02, -0.5), -128) == scale(-128, 0.02, -0.5).
[[nodiscard]] scaling prepare_scaling(double a, double b);
[[nodiscard]] double scale(const scaling& terms, int n);

// scale(terms, n) in the form the number text takes, or false when the
// result is not finite.
// Example: scale_binary(prepare_scaling(0.5, 1.0), 8, value) sets value to
// {0xa000000000000000, 2, false}, which is 5.0.
[[nodiscard]] inline bool scale_binary(const scaling& terms, int n,
                                       binary_value& value);

// scale_binary() for the terms and the n its inline part leaves: terms that
// are not aligned, and a zero sum, whose sign the terms decide.
[[nodiscard]] bool scale_binary_exactly(const scaling& terms, int n,
                                        binary_value& value);

// Inline, since it is the innermost step of every line.
inline bool scale_binary(const scaling& terms, int n, binary_value& value) {
  const std::int64_t sum = n * terms.aligned_a + terms.aligned_b;
  if (!terms.aligned || sum == 0) return scale_binary_exactly(terms, n, value);
  // Rounded to double as scale() rounds, but kept apart. The sum is below
  // 2^63, so with its top bit moved to bit 62 the double keeps bits 62 to
  // 10, and adding just under half of bit 10, or half when bit 10 is odd,
  // rounds to nearest with ties to even without overflowing.
  const bool negative = sum < 0;
  const auto m = static_cast<std::uint64_t>(negative ? -sum : sum);
  const int zeros = std::countl_zero(m);
  const std::uint64_t normal = m << (zeros - 1);
  const std::uint64_t rounded = (normal + 0x1ff + (normal >> 10 & 1)) >> 10;
  // A rounding up to 2^53 moves the top bit up by one.
  const int carry = static_cast<int>(rounded >> 53);
  value = {rounded << (11 - carry), terms.aligned_exponent + 63 - zeros + carry,
           negative};
  return true;
}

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
