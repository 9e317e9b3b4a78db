#include "number_text.h"

#include <bit>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstring>

namespace rec2csv {

namespace {

std::size_t write_special(double value, char* text) {
  const char* word = std::isnan(value) ? "nan" : value < 0 ? "-inf" : "inf";
  const std::size_t length = std::strlen(word);
  std::memcpy(text, word, length);
  return length;
}

// The three-digit groups "000" to "999".
struct digit_triples {
  char text[1000][3];
};

constexpr digit_triples make_digit_triples() {
  digit_triples triples{};
  for (int i = 0; i < 1000; ++i) {
    triples.text[i][0] = static_cast<char>('0' + i / 100);
    triples.text[i][1] = static_cast<char>('0' + i / 10 % 10);
    triples.text[i][2] = static_cast<char>('0' + i % 10);
  }
  return triples;
}

constexpr digit_triples triples = make_digit_triples();

// Writes the sign, the four digits of `digits` (1000 to 9999, or 0 for a
// zero) and the exponent (-999 to 999).
std::size_t write_text(bool negative, unsigned digits, int exponent,
                       char* text) {
  char* out = text;
  if (negative) *out++ = '-';
  out[0] = static_cast<char>('0' + digits / 1000);
  out[1] = '.';
  std::memcpy(out + 2, triples.text[digits % 1000], 3);
  out[5] = 'e';
  out[6] = exponent < 0 ? '-' : '+';
  std::memcpy(out + 7, triples.text[exponent < 0 ? -exponent : exponent], 3);
  return static_cast<std::size_t>(out + 10 - text);
}

}  // namespace

std::size_t format_scientific_exact(double value, char* text) {
  if (!std::isfinite(value)) return write_special(value, text);
  if (value == 0.0) return write_text(false, 0, 0, text);

  // The expansion reads "d.ddddddddddddddde+XX": digit 1, the point, digits
  // 2 to 16, then the exponent with its sign.
  char expansion[32];
  const char* end = std::to_chars(expansion, expansion + sizeof expansion,
                                  std::fabs(value),
                                  std::chars_format::scientific, 15)
                        .ptr;
  unsigned digits = static_cast<unsigned>(
      (expansion[0] - '0') * 1000 + (expansion[2] - '0') * 100 +
      (expansion[3] - '0') * 10 + (expansion[4] - '0'));
  int exponent = 0;
  std::from_chars(expansion + 19, end, exponent);
  if (expansion[18] == '-') exponent = -exponent;
  if (expansion[5] >= '5' && ++digits == 10000) {
    digits = 1000;
    ++exponent;
  }
  return write_text(value < 0, digits, exponent, text);
}

namespace {

using uint128 = unsigned __int128;

struct binary_power {
  std::uint64_t significand;  // in [2^63, 2^64)
  int exponent;               // the power is significand * 2^exponent
};

// 10^(16j) for j from -20 to 20, each significand rounded to nearest.
constexpr binary_power power_of_ten_16[] = {
    {0xfd00b897478238d1, -1127},  // 1e-320
    {0x8c71dcd9ba0b4926, -1073},  // 1e-304
    {0x9becce62836ac577, -1020},  // 1e-288
    {0xad1c8eab5ee43b67, -967},  // 1e-272
    {0xc0314325637a193a, -914},  // 1e-256
    {0xd5605fcdcf32e1d7, -861},  // 1e-240
    {0xece53cec4a314ebe, -808},  // 1e-224
    {0x8380dea93da4bc60, -754},  // 1e-208
    {0x91ff83775423cc06, -701},  // 1e-192
    {0xa21727db38cb0030, -648},  // 1e-176
    {0xb3f4e093db73a093, -595},  // 1e-160
    {0xc7caba6e7c5382c9, -542},  // 1e-144
    {0xddd0467c64bce4a1, -489},  // 1e-128
    {0xf64335bcf065d37d, -436},  // 1e-112
    {0x88b402f7fd75539b, -382},  // 1e-96
    {0x97c560ba6b0919a6, -329},  // 1e-80
    {0xa87fea27a539e9a5, -276},  // 1e-64
    {0xbb127c53b17ec159, -223},  // 1e-48
    {0xcfb11ead453994ba, -170},  // 1e-32
    {0xe69594bec44de15b, -117},  // 1e-16
    {0x8000000000000000, -63},  // 1e0
    {0x8e1bc9bf04000000, -10},  // 1e16
    {0x9dc5ada82b70b59e, 43},  // 1e32
    {0xaf298d050e4395d7, 96},  // 1e48
    {0xc2781f49ffcfa6d5, 149},  // 1e64
    {0xd7e77a8f87daf7fc, 202},  // 1e80
    {0xefb3ab16c59b14a3, 255},  // 1e96
    {0x850fadc09923329e, 309},  // 1e112
    {0x93ba47c980e98ce0, 362},  // 1e128
    {0xa402b9c5a8d3a6e7, 415},  // 1e144
    {0xb616a12b7fe617aa, 468},  // 1e160
    {0xca28a291859bbf93, 521},  // 1e176
    {0xe070f78d3927556b, 574},  // 1e192
    {0xf92e0c3537826146, 627},  // 1e208
    {0x8a5296ffe33cc930, 681},  // 1e224
    {0x9991a6f3d6bf1766, 734},  // 1e240
    {0xaa7eebfb9df9de8e, 787},  // 1e256
    {0xbd49d14aa79dbc82, 840},  // 1e272
    {0xd226fc195c6a2f8c, 893},  // 1e288
    {0xe950df20247c83fd, 946},  // 1e304
    {0x81842f29f2cce376, 1000},  // 1e320
};

// 10^r for r from 0 to 15, exact.
constexpr std::uint64_t power_of_ten_small[] = {
    1ULL,          10ULL,          100ULL,          1000ULL,
    10000ULL,      100000ULL,      1000000ULL,      10000000ULL,
    100000000ULL,  1000000000ULL,  10000000000ULL,  100000000000ULL,
    1000000000000ULL, 10000000000000ULL, 100000000000000ULL,
    1000000000000000ULL};

constexpr int leading_zeros(uint128 x) {
  const auto high = static_cast<std::uint64_t>(x >> 64);
  return high != 0 ? std::countl_zero(high)
                   : 64 + std::countl_zero(static_cast<std::uint64_t>(x));
}

// The decimal scales the fast path needs: 10^q for q from -306 to 326.
constexpr int lowest_scale = -306;
constexpr int highest_scale = 326;

struct power_table {
  binary_power power[highest_scale - lowest_scale + 1];
};

// Each 10^q as the product of two entries above, cut to 64 bits: a relative
// error below 1.5 * 2^-63. Computed once, by the compiler.
constexpr power_table make_power_table() {
  power_table table{};
  for (int q = lowest_scale; q <= highest_scale; ++q) {
    const binary_power& coarse = power_of_ten_16[(q >> 4) + 20];
    const uint128 product =
        static_cast<uint128>(coarse.significand) * power_of_ten_small[q & 15];
    const int excess = 64 - leading_zeros(product);
    table.power[q - lowest_scale] = {
        static_cast<std::uint64_t>(product >> excess),
        coarse.exponent + excess};
  }
  return table;
}

constexpr power_table powers_of_ten = make_power_table();

// The error of the scaled value, below 1.6e-19 relative (the power of ten;
// the product is exact and the cut fraction loses less than 2^-64), is under
// 1.6e-15 in units of the fourth digit, also after the exact step times ten;
// this bound leaves a wide margin.
constexpr double computation_error = 1e-14;

// Rounding to 16 digits moves a value by at most half a unit of its 16th
// digit, 0.5e-12 in units of the fourth digit. Only a value that close to a
// half can round differently from its expansion than from its exact value.
constexpr double expansion_shift = 0.5e-12;

// Fractions this near one half, in units of 2^-64, are left to the exact path.
constexpr auto undecided_band = static_cast<std::uint64_t>(
    (expansion_shift + computation_error) * 0x1p64);

}  // namespace

std::size_t format_scientific_fast(double value, char* text) {
  if (!std::isfinite(value)) return write_special(value, text);
  if (value == 0.0) return write_text(false, 0, 0, text);

  // |value| = significand * 2^binary_exponent, the significand in
  // [2^63, 2^64); subnormals included.
  std::uint64_t bits;
  std::memcpy(&bits, &value, sizeof bits);
  const int biased = static_cast<int>(bits >> 52 & 0x7ff);
  std::uint64_t significand = bits & ((std::uint64_t{1} << 52) - 1);
  if (biased != 0) significand |= std::uint64_t{1} << 52;
  const int shift = std::countl_zero(significand);
  significand <<= shift;
  const int binary_exponent = (biased != 0 ? biased : 1) - 1075 - shift;

  // floor(log2 * log10(2)), exact over the whole double range, is the
  // decimal exponent of the value or one less; start from one more.
  int exponent = (((binary_exponent + 63) * 78913) >> 18) + 1;

  // The value times 10^(3 - exponent), in [100, 10000), as a fixed-point
  // number in two words; `fraction` keeps the 64 bits after the point.
  const binary_power& power = powers_of_ten.power[3 - exponent - lowest_scale];
  const uint128 scaled = static_cast<uint128>(significand) * power.significand;
  const auto high = static_cast<std::uint64_t>(scaled >> 64);
  const auto low = static_cast<std::uint64_t>(scaled);
  // Of the 112 to 121 fraction bits, this many lie in the high word.
  const int high_fraction_bits = -(binary_exponent + power.exponent) - 64;
  auto integer = static_cast<unsigned>(high >> high_fraction_bits);
  auto fraction = high << (64 - high_fraction_bits) |
                  low >> high_fraction_bits;
  if (integer < 1000) {
    // Times ten, exactly: the value had one digit fewer before the point.
    const uint128 tenfold = static_cast<uint128>(fraction) * 10;
    integer = integer * 10 + static_cast<unsigned>(tenfold >> 64);
    fraction = static_cast<std::uint64_t>(tenfold);
    --exponent;
  }

  const std::uint64_t half = std::uint64_t{1} << 63;
  const std::uint64_t distance =
      fraction >= half ? fraction - half : half - fraction;
  if (distance < undecided_band) return 0;
  unsigned digits = integer + (fraction >= half ? 1 : 0);
  // A value just below a power of ten gives 999.99... or 9999.99...
  if (digits == 10000) {
    digits = 1000;
    ++exponent;
  }
  return write_text(value < 0, digits, exponent, text);
}

std::size_t format_scientific(double value, char* text) {
  const std::size_t length = format_scientific_fast(value, text);
  return length != 0 ? length : format_scientific_exact(value, text);
}

}  // namespace rec2csv
