// The powers of ten of the number text's fast path, as tables made at
// compile time: for number_text.cpp alone, whose hot path reads them.
#pragma once

#include <cstdint>

#include "numbers/uint128.h"

namespace rec2csv {

struct binary_power {
  std::uint64_t significand;  // in [2^63, 2^64)
  int exponent;               // the power is significand * 2^exponent
};

// 10^(16j) for j from -20 to 20, each significand rounded to nearest.
constexpr binary_power power_of_ten_16[] = {
    {0xfd00b897478238d1, -1127},  // 1e-320
    {0x8c71dcd9ba0b4926, -1073},  // 1e-304
    {0x9becce62836ac577, -1020},  // 1e-288
    {0xad1c8eab5ee43b67, -967},   // 1e-272
    {0xc0314325637a193a, -914},   // 1e-256
    {0xd5605fcdcf32e1d7, -861},   // 1e-240
    {0xece53cec4a314ebe, -808},   // 1e-224
    {0x8380dea93da4bc60, -754},   // 1e-208
    {0x91ff83775423cc06, -701},   // 1e-192
    {0xa21727db38cb0030, -648},   // 1e-176
    {0xb3f4e093db73a093, -595},   // 1e-160
    {0xc7caba6e7c5382c9, -542},   // 1e-144
    {0xddd0467c64bce4a1, -489},   // 1e-128
    {0xf64335bcf065d37d, -436},   // 1e-112
    {0x88b402f7fd75539b, -382},   // 1e-96
    {0x97c560ba6b0919a6, -329},   // 1e-80
    {0xa87fea27a539e9a5, -276},   // 1e-64
    {0xbb127c53b17ec159, -223},   // 1e-48
    {0xcfb11ead453994ba, -170},   // 1e-32
    {0xe69594bec44de15b, -117},   // 1e-16
    {0x8000000000000000, -63},    // 1e0
    {0x8e1bc9bf04000000, -10},    // 1e16
    {0x9dc5ada82b70b59e, 43},     // 1e32
    {0xaf298d050e4395d7, 96},     // 1e48
    {0xc2781f49ffcfa6d5, 149},    // 1e64
    {0xd7e77a8f87daf7fc, 202},    // 1e80
    {0xefb3ab16c59b14a3, 255},    // 1e96
    {0x850fadc09923329e, 309},    // 1e112
    {0x93ba47c980e98ce0, 362},    // 1e128
    {0xa402b9c5a8d3a6e7, 415},    // 1e144
    {0xb616a12b7fe617aa, 468},    // 1e160
    {0xca28a291859bbf93, 521},    // 1e176
    {0xe070f78d3927556b, 574},    // 1e192
    {0xf92e0c3537826146, 627},    // 1e208
    {0x8a5296ffe33cc930, 681},    // 1e224
    {0x9991a6f3d6bf1766, 734},    // 1e240
    {0xaa7eebfb9df9de8e, 787},    // 1e256
    {0xbd49d14aa79dbc82, 840},    // 1e272
    {0xd226fc195c6a2f8c, 893},    // 1e288
    {0xe950df20247c83fd, 946},    // 1e304
    {0x81842f29f2cce376, 1000},   // 1e320
};

// 10^r for r from 0 to 15, exact.
constexpr std::uint64_t power_of_ten_small(int r) {
  std::uint64_t power = 1;
  for (int i = 0; i < r; ++i) power *= 10;
  return power;
}

// floor(e * log10(2)), exact for every e from -1650 to 1650. C++20 defines
// the right shift of a negative value as the floor division it needs here.
// cppcheck-suppress shiftNegativeLHS
constexpr int floor_log10_pow2(int e) { return (e * 78913) >> 18; }

// Binary magnitudes of doubles, floor(log2 |value|): -1074 to 1023.
constexpr int lowest_magnitude = -1074;
constexpr int highest_magnitude = 1023;

// 10^q * 2^e rounded to an integer, for a scale 2^e below 10^q.
constexpr std::uint64_t scaled_power_of_ten(int q, int e) {
  const binary_power& coarse = power_of_ten_16[(q >> 4) + 20];
  const uint128 power =
      multiply(coarse.significand, power_of_ten_small(q & 15));
  // power * 2^(coarse.exponent) is 10^q; shift it to 2^e.
  const int drop = -(coarse.exponent + e);
  if (drop == 0) return power.low;
  const uint128 half = widen(1) << (drop - 1);
  return ((power + half) >> drop).low;
}

// The least s in [2^63, 2^64) with s * factor >= 2^123; 0 when every such s
// qualifies, and 2^64 - 1 when none does (no double's significand, whose low
// 11 bits are zero, reaches it).
constexpr std::uint64_t least_reaching_one(std::uint64_t factor) {
  const uint128 one = widen(1) << 123;
  std::uint64_t low = std::uint64_t{1} << 63;
  std::uint64_t high = ~std::uint64_t{0};
  if (!(multiply(low, factor) < one)) return 0;
  if (multiply(high, factor) < one) return high;
  // multiply(low, factor) < one <= multiply(high, factor) holds throughout.
  while (high - low > 1) {
    const std::uint64_t middle = low + (high - low) / 2;
    if (multiply(middle, factor) < one) {
      low = middle;
    } else {
      high = middle;
    }
  }
  return high;
}

// How a double of one binary magnitude m = floor(log2 |value|) is scaled.
// With q = -1 - floor(m * log10(2)), 2^m * 10^q lies in [0.1, 1), so
// value * 10^q lies in [0.1, 2): below 1 the value is taken times 10^(q + 1)
// instead, so that one digit always comes before the point. A significand s
// in [2^63, 2^64) of value = s * 2^(m - 63) gives
// s * factor = value * 10^q * 2^123: a fixed-point number with 5 bits before
// the point and 123 after.
struct scale_entry {
  std::uint64_t factor;     // 10^q * 2^(m + 60), at least 57 bits
  std::uint64_t factor10;   // 10^(q + 1) * 2^(m + 60), at least 61 bits
  std::uint64_t threshold;  // the least s for which s * factor >= 2^123
  int exponent;             // the decimal exponent when s >= threshold, -q
};

struct scale_table {
  scale_entry entry[highest_magnitude - lowest_magnitude + 1];
};

// Both factors come from the product of two entries above; their relative
// error is below 5e-18. Computed once, by the compiler.
constexpr scale_table make_scale_table() {
  scale_table table{};
  for (int m = lowest_magnitude; m <= highest_magnitude; ++m) {
    const int q = -1 - floor_log10_pow2(m);
    scale_entry& entry = table.entry[m - lowest_magnitude];
    entry.factor = scaled_power_of_ten(q, m + 60);
    entry.factor10 = scaled_power_of_ten(q + 1, m + 60);
    entry.exponent = -q;
    entry.threshold = least_reaching_one(entry.factor);
  }
  return table;
}

constexpr scale_table scales = make_scale_table();

}  // namespace rec2csv
