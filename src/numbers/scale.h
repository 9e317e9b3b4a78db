// The exact scaling of a sample: a small integer times a double plus a
// double, with the rounding of a 64-bit significand followed by the rounding
// to double, computed in integers so that every platform gives the same bits.
//
// Throughout, an exponent is floor(log2) of a magnitude, as in binary_value,
// and the weight of an integer significand's lowest bit is 2^last.
#pragma once

#include <bit>
#include <cstdint>

#include "numbers/binary_value.h"
#include "numbers/uint128.h"

namespace rec2csv {

// How the sums n * a + b of a record are computed.
enum class scaling_tier : unsigned char {
  // Both terms, aligned at the lower one's last bit, stay below 2^62 for
  // every n, so that every sum is exact in 64 bits: the low halves of
  // `a_term` and `b_term`.
  in_64_bits,
  // The terms stay below 2^126 for every n, so that every sum is exact in
  // 128 bits: `a_term` and `b_term` themselves.
  in_128_bits,
  // Terms too far apart to align once, or not finite: each value is
  // computed from `a` and `b` alone.
  apart,
};

// a and b of scale() taken apart once for many n. In the aligned tiers,
// n * a + b = (n * a_term + b_term) * 2^last, with the terms held as 128-bit
// two's-complement integers.
struct scaling {
  double a;
  double b;
  scaling_tier tier;
  // Whether the tier is the 128-bit one and n * a_term is still exact in
  // 64 bits for every n, as a_term lies below 2^53 where a has the lower
  // last bit.
  bool narrow_128;
  int last;
  uint128 a_term;
  uint128 b_term;
};

// Example: prepare_scaling(0.02, -0.5).tier is scaling_tier::in_64_bits,
// and scale(prepare_scaling(0.02, -0.5), -128) == scale(-128, 0.02, -0.5);
// prepare_scaling(1e-6, 1.5) is the 128-bit tier with narrow_128 set, and
// prepare_scaling(0.5, 0.001) the 128-bit tier without it.
[[nodiscard]] scaling prepare_scaling(double a, double b);
[[nodiscard]] double scale(const scaling& terms, int n);

// scale(terms, n) in the form the number text takes, or false when the
// result is not finite.
// Example: scale_binary(prepare_scaling(0.5, 1.0), 8, value) sets value to
// {0xa000000000000000, 2, false}, which is 5.0.
[[nodiscard]] inline bool scale_binary(const scaling& terms, int n,
                                       binary_value& value);

// scale_binary() for every tier, out of line; the inline part takes only
// the non-zero sums of the 64-bit tier, and this one those of the 128-bit
// tier first.
// Example: as scale_binary().
[[nodiscard]] bool scale_binary_general(const scaling& terms, int n,
                                        binary_value& value);

// The one rounding of every tier: the exact value magnitude * 2^last, the
// magnitude not zero and last at least -1074 (as for every sum of doubles),
// rounded to a 64-bit significand and then to double, each to nearest with
// ties to even. False when the result overflows, which it does from the
// midpoint between the largest double and 2^1024 on; `value` then still
// holds the sign. Below 2^-1022, a multiple of 2^-1074 has at most 52
// significant bits, so neither rounding changes it and it is the subnormal
// double itself.
// Example: round_twice(false, widen(5), -1, value) sets value to
// {0xa000000000000000, 1, false}, which is 2.5.
[[nodiscard]] inline bool round_twice(bool negative, uint128 magnitude,
                                      int last, binary_value& value) {
  // The first rounding. A magnitude of at most 64 bits is its own; a longer
  // one, with its top bit moved to bit 127, keeps the high half rounded by
  // the low one.
  constexpr std::uint64_t top = std::uint64_t{1} << 63;
  std::uint64_t significand = 0;
  int exponent = 0;
  if (magnitude.high == 0) {
    const int zeros = std::countl_zero(magnitude.low);
    significand = magnitude.low << zeros;
    exponent = last + 63 - zeros;
  } else {
    // Shifted by 0 to 63 bits: the low half's bits that move up are taken
    // in two shifts, since one of 64 bits would be undefined.
    const int zeros = std::countl_zero(magnitude.high);
    const uint128 normal{
        magnitude.high << zeros | magnitude.low >> 1 >> (63 - zeros),
        magnitude.low << zeros};
    const bool up =
        normal.low > top || (normal.low == top && (normal.high & 1) != 0);
    significand = normal.high + (up ? 1 : 0);
    exponent = last + 127 - zeros;
    // A rounding up to 2^64 wraps to zero: 2^63 one binade up.
    if (significand == 0) {
      significand = top;
      ++exponent;
    }
  }
  // The second: a double keeps bits 63 to 11. Adding just under half of bit
  // 11, or half when bit 11 is odd, rounds to nearest with ties to even; a
  // rounding up to 2^64 wraps the sum below the half it added, so that the
  // kept bits are zero, and stands for 2^52 one binade up.
  std::uint64_t rounded = (significand + 0x3ff + (significand >> 11 & 1)) >> 11;
  if (rounded == 0) {
    rounded = std::uint64_t{1} << 52;
    ++exponent;
  }
  value = {rounded << 11, exponent, negative};
  return exponent <= 1023;
}

// Inline, since it is the innermost step of every line.
inline bool scale_binary(const scaling& terms, int n, binary_value& value) {
  // Summed without overflow whatever the tier, as the low halves modulo
  // 2^64, which in the 64-bit tier is the sum itself.
  const auto sum = static_cast<std::int64_t>(
      static_cast<std::uint64_t>(n) * terms.a_term.low + terms.b_term.low);
  if (terms.tier != scaling_tier::in_64_bits || sum == 0) {
    return scale_binary_general(terms, n, value);
  }
  const bool negative = sum < 0;
  const auto magnitude = static_cast<std::uint64_t>(negative ? -sum : sum);
  return round_twice(negative, widen(magnitude), terms.last, value);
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
