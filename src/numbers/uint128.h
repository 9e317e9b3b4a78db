// Unsigned 128-bit integers for the exact arithmetic of the number text and
// the scaling. The only primitive a compiler may do better than plain C++ is
// the full 64-by-64-bit product; it alone has a platform branch, and
// REC2CSV_PORTABLE_PRODUCT forces the plain form so that the tests cover it.
#pragma once

#include <bit>
#include <cstdint>

#if !defined(REC2CSV_PORTABLE_PRODUCT) && defined(__SIZEOF_INT128__)
#define REC2CSV_NATIVE_PRODUCT 1
#endif

namespace rec2csv {

struct uint128 {
  std::uint64_t high;
  std::uint64_t low;
};

// The full product of two 64-bit numbers.
// Example: 2^63 * 6 = {3, 0}.
[[nodiscard]] constexpr uint128 multiply(std::uint64_t a, std::uint64_t b) {
#ifdef REC2CSV_NATIVE_PRODUCT
  __extension__ using native = unsigned __int128;
  const native product = static_cast<native>(a) * b;
  return {static_cast<std::uint64_t>(product >> 64),
          static_cast<std::uint64_t>(product)};
#else
  // Four 32-by-32-bit products, each exact in 64 bits; `middle` cannot
  // overflow, as (2^32 - 1)^2 + 2 * (2^32 - 1) < 2^64.
  const std::uint64_t a_low = a & 0xffffffff, a_high = a >> 32;
  const std::uint64_t b_low = b & 0xffffffff, b_high = b >> 32;
  const std::uint64_t low_low = a_low * b_low;
  const std::uint64_t high_low = a_high * b_low;
  const std::uint64_t low_high = a_low * b_high;
  const std::uint64_t middle =
      (low_low >> 32) + (high_low & 0xffffffff) + low_high;
  return {a_high * b_high + (high_low >> 32) + (middle >> 32),
          middle << 32 | (low_low & 0xffffffff)};
#endif
}

[[nodiscard]] constexpr uint128 widen(std::uint64_t value) {
  return {0, value};
}

[[nodiscard]] constexpr bool operator==(uint128 a, uint128 b) {
  return a.high == b.high && a.low == b.low;
}

[[nodiscard]] constexpr bool operator<(uint128 a, uint128 b) {
  return a.high != b.high ? a.high < b.high : a.low < b.low;
}

[[nodiscard]] constexpr uint128 operator+(uint128 a, uint128 b) {
  const std::uint64_t low = a.low + b.low;
  return {a.high + b.high + (low < a.low ? 1 : 0), low};
}

[[nodiscard]] constexpr uint128 operator-(uint128 a, uint128 b) {
  return {a.high - b.high - (a.low < b.low ? 1 : 0), a.low - b.low};
}

// The two's complement, so that a uint128 can hold a signed value below
// 2^127 in magnitude, whose sign is the top bit.
// Example: -widen(1) == {2^64 - 1, 2^64 - 1}.
[[nodiscard]] constexpr uint128 operator-(uint128 a) {
  return uint128{0, 0} - a;
}

// The product modulo 2^128, which is exact for two's-complement values whose
// product stays below 2^127 in magnitude.
// Example: widen(2^63) * 6 == {3, 0}.
[[nodiscard]] constexpr uint128 operator*(uint128 a, std::uint64_t b) {
  return multiply(a.low, b) + uint128{a.high * b, 0};
}

// Shifts by 0 to 127 bits.
[[nodiscard]] constexpr uint128 operator<<(uint128 a, int shift) {
  if (shift == 0) return a;
  if (shift >= 64) return {a.low << (shift - 64), 0};
  return {a.high << shift | a.low >> (64 - shift), a.low << shift};
}

[[nodiscard]] constexpr uint128 operator>>(uint128 a, int shift) {
  if (shift == 0) return a;
  if (shift >= 64) return {0, a.high >> (shift - 64)};
  return {a.high >> shift, a.low >> shift | a.high << (64 - shift)};
}

// The number of significant bits: 0 for zero, 128 for 2^127 and above.
[[nodiscard]] constexpr int bit_length(uint128 a) {
  return a.high != 0 ? 128 - std::countl_zero(a.high)
                     : 64 - std::countl_zero(a.low);
}

// The bits below `bits`, for `bits` from 0 to 127.
[[nodiscard]] constexpr uint128 low_bits(uint128 a, int bits) {
  return a - (a >> bits << bits);
}

}  // namespace rec2csv
