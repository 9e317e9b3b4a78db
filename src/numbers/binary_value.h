// A finite double taken apart, the form in which the scaling computes a
// value and the number text reads it, so that the text can be written
// without the double being built and taken apart again.
#pragma once

#include <bit>
#include <cstdint>

namespace rec2csv {

// Its sign, and its magnitude as significand * 2^(exponent - 63) with the
// significand in [2^63, 2^64), or 0 for a zero. The significand of a
// normal value holds at most 53 significant bits, and that of a value below
// 2^-1022 no bit below 2^-1074, as those the scaling gives do.
struct binary_value {
  std::uint64_t significand;
  int exponent;  // floor(log2 |value|), from -1074 to 1023
  bool negative;
};

// The double that `value` describes, packed bit by bit, so exact for
// subnormals too: a normal significand, with its top bit at bit 52 of the
// pattern, adds one to the exponent field of exponent + 1022; a subnormal
// one is the significand shifted down to units of 2^-1074.
// Examples: {0xa000000000000000, 2, false} -> 5.0;
// {0x8000000000000000, -1074, true} -> -4.9406564584124654e-324 (the least
// subnormal); {0, 0, true} -> -0.0.
[[nodiscard]] inline double double_of(const binary_value& value) {
  std::uint64_t bits = 0;
  if (value.significand == 0) {
    bits = 0;
  } else if (value.exponent >= -1022) {
    bits = (static_cast<std::uint64_t>(value.exponent + 1022) << 52) +
           (value.significand >> 11);
  } else {
    bits = value.significand >> (-1011 - value.exponent);
  }
  return std::bit_cast<double>(bits | static_cast<std::uint64_t>(value.negative)
                                          << 63);
}

}  // namespace rec2csv
