#include "number_text.h"

#include <bit>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstring>

#include "uint128.h"

namespace rec2csv {

namespace {

std::size_t write_special(double value, char* text) {
  const char* word = std::isnan(value) ? "nan" : value < 0 ? "-inf" : "inf";
  const std::size_t length = std::strlen(word);
  std::memcpy(text, word, length);
  return length;
}

// The exponents a double's text can have, -324 to 308, with room to spare.
constexpr int lowest_exponent = -330;
constexpr int highest_exponent = 330;

// Pieces of the text, four bytes each, so that each is one store: the last
// three digits with the "e" after them, and the exponent with its sign.
struct text_pieces {
  char digits_and_e[1000][4];
  char exponent[highest_exponent - lowest_exponent + 1][4];
};

constexpr text_pieces make_text_pieces() {
  text_pieces made{};
  for (int i = 0; i < 1000; ++i) {
    made.digits_and_e[i][0] = static_cast<char>('0' + i / 100);
    made.digits_and_e[i][1] = static_cast<char>('0' + i / 10 % 10);
    made.digits_and_e[i][2] = static_cast<char>('0' + i % 10);
    made.digits_and_e[i][3] = 'e';
  }
  for (int e = lowest_exponent; e <= highest_exponent; ++e) {
    char* piece = made.exponent[e - lowest_exponent];
    const int magnitude = e < 0 ? -e : e;
    piece[0] = e < 0 ? '-' : '+';
    piece[1] = static_cast<char>('0' + magnitude / 100);
    piece[2] = static_cast<char>('0' + magnitude / 10 % 10);
    piece[3] = static_cast<char>('0' + magnitude % 10);
  }
  return made;
}

constexpr text_pieces pieces = make_text_pieces();

// Writes the sign, the first digit (1 to 9, or 0 for a zero), the point, the
// next three digits `rest` (0 to 999) and the exponent. The sign is placed
// without a branch, since it follows the data, which no predictor can.
std::size_t write_pieces(bool negative, unsigned first, unsigned rest,
                         int exponent, char* text) {
  text[0] = '-';
  char* out = text + (negative ? 1 : 0);
  out[0] = static_cast<char>('0' + first);
  out[1] = '.';
  std::memcpy(out + 2, pieces.digits_and_e[rest], 4);
  std::memcpy(out + 6, pieces.exponent[exponent - lowest_exponent], 4);
  return static_cast<std::size_t>(out + 10 - text);
}

// The same for four digits and their exponent.
std::size_t write_four(decimal_digits value, char* text) {
  return write_pieces(value.negative, value.first, value.rest, value.exponent,
                      text);
}

constexpr decimal_digits zero_digits{0, 0, 0, false};

// The digits of a finite value from its 16-digit expansion, as std::to_chars
// gives it.
decimal_digits exact_digits(double value) {
  if (value == 0.0) return zero_digits;
  // The expansion reads "d.ddddddddddddddde+XX": digit 1, the point, digits
  // 2 to 16, then the exponent with its sign.
  char expansion[32];
  const char* end =
      std::to_chars(expansion, expansion + sizeof expansion, std::fabs(value),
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
  return {digits / 1000, digits % 1000, exponent, value < 0};
}

}  // namespace

std::size_t write_digits(decimal_digits digits, char* text) {
  return write_four(digits, text);
}

std::size_t format_scientific_exact(double value, char* text) {
  if (!std::isfinite(value)) return write_special(value, text);
  return write_four(exact_digits(value), text);
}

namespace {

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

// The scaled value's error, below 5e-18 relative (the factor; the products
// are exact and the cut fraction loses less than 1000 * 2^-64 of the fourth
// digit's unit), is under 5e-14 in units of the fourth digit; this bound
// leaves a wide margin.
constexpr double computation_error = 3e-13;

// Rounding to 16 digits moves a value by at most half a unit of its 16th
// digit, 0.5e-12 in units of the fourth digit. Only a value that close to a
// half can round differently from its expansion than from its exact value.
constexpr double expansion_shift = 0.5e-12;

// Fractions this near one half, in units of 2^-64, are left to the exact path.
constexpr auto undecided_band =
    static_cast<std::uint64_t>((expansion_shift + computation_error) * 0x1p64);

// The digits of |value| = significand * 2^(magnitude - 63), the significand
// in [2^63, 2^64), with the sign `negative`; false, with `result` unset, when
// the value lies too near a rounding edge. Inlined into each caller, since
// it is most of the work of every value and a call would cost a tenth more.
[[gnu::always_inline]] inline bool scaled_digits(std::uint64_t significand,
                                                 int magnitude, bool negative,
                                                 decimal_digits& result) {
  // The value times 10^q or 10^(q + 1), in [1, 10): its first digit is the
  // integer part, and the next three with what follows come from the
  // fraction times 1000.
  const scale_entry& entry = scales.entry[magnitude - lowest_magnitude];
  const bool short_by_one = significand < entry.threshold;
  const uint128 scaled =
      multiply(significand, short_by_one ? entry.factor10 : entry.factor);
  auto first = static_cast<unsigned>(scaled.high >> 59);
  const std::uint64_t fraction = scaled.high << 5 | scaled.low >> 59;
  const uint128 thousandfold = multiply(fraction, 1000);
  auto rest = static_cast<unsigned>(thousandfold.high);
  const std::uint64_t beyond = thousandfold.low;
  int exponent = entry.exponent - (short_by_one ? 1 : 0);

  // What lies beyond the fourth digit this near one half is left to the
  // exact path.
  constexpr std::uint64_t half = std::uint64_t{1} << 63;
  if (beyond - (half - undecided_band) < 2 * undecided_band) return false;
  rest += static_cast<unsigned>(beyond >> 63);
  // Rounding up x.999... carries into the first digit; 9.999... carries on
  // into the exponent. A value at a power of ten taken times 10^(q + 1) can
  // also come out as 0.999... or 10.000..., which these steps set right.
  if (rest == 1000) {
    rest = 0;
    ++first;
  }
  if (first == 10) {
    first = 1;
    ++exponent;
  }
  result = {first, rest, exponent, negative};
  return true;
}

// The digits of a zero or a subnormal, whose bits are `bits`; false when a
// subnormal lies too near a rounding edge.
bool unusual_digits(std::uint64_t bits, decimal_digits& result) {
  const std::uint64_t stored = bits << 12 >> 12;
  if (stored == 0) {
    result = zero_digits;
    return true;
  }
  const int shift = std::countl_zero(stored);
  return scaled_digits(stored << shift, -1074 + 63 - shift, bits >> 63 != 0,
                       result);
}

// Biased exponents 0 and 0x7ff, which fail this test, mark the unusual
// values.
bool is_usual(std::uint64_t bits) {
  const auto biased = static_cast<unsigned>(bits >> 52 & 0x7ff);
  return biased - 1 < 0x7fe;
}

bool usual_digits(std::uint64_t bits, decimal_digits& result) {
  const auto biased = static_cast<int>(bits >> 52 & 0x7ff);
  return scaled_digits(bits << 11 | std::uint64_t{1} << 63, biased - 1023,
                       bits >> 63 != 0, result);
}

std::uint64_t bits_of(double value) {
  std::uint64_t bits;
  std::memcpy(&bits, &value, sizeof bits);
  return bits;
}

[[gnu::noinline]] std::size_t format_unusual(double value, std::uint64_t bits,
                                             char* text) {
  if (!std::isfinite(value)) return write_special(value, text);
  decimal_digits digits;
  if (!unusual_digits(bits, digits)) digits = exact_digits(value);
  return write_four(digits, text);
}

// The double that a value the scaled path leaves undecided describes: its
// significand holds at most 53 significant bits, so both steps are exact.
double double_of(binary_value value) {
  const double magnitude =
      std::ldexp(static_cast<double>(value.significand), value.exponent - 63);
  return value.negative ? -magnitude : magnitude;
}

}  // namespace

std::size_t format_scientific_fast(double value, char* text) {
  if (!std::isfinite(value)) return write_special(value, text);
  const std::uint64_t bits = bits_of(value);
  decimal_digits digits;
  const bool decided = is_usual(bits) ? usual_digits(bits, digits)
                                      : unusual_digits(bits, digits);
  return decided ? write_four(digits, text) : 0;
}

// The usual path is kept free of calls but for the rare ones at its ends, so
// that it needs no saved registers.
std::size_t format_scientific(double value, char* text) {
  const std::uint64_t bits = bits_of(value);
  if (!is_usual(bits)) return format_unusual(value, bits, text);
  decimal_digits digits;
  if (!usual_digits(bits, digits)) return format_scientific_exact(value, text);
  return write_four(digits, text);
}

decimal_digits digits_of(double value) {
  const std::uint64_t bits = bits_of(value);
  decimal_digits digits;
  const bool decided = is_usual(bits) ? usual_digits(bits, digits)
                                      : unusual_digits(bits, digits);
  return decided ? digits : exact_digits(value);
}

decimal_digits digits_of(binary_value value) {
  if (value.significand == 0) return zero_digits;
  decimal_digits digits;
  if (scaled_digits(value.significand, value.exponent, value.negative,
                    digits)) {
    return digits;
  }
  return exact_digits(double_of(value));
}

// Written like the double's, with the rare undecided values handed on.
std::size_t format_scientific(binary_value value, char* text) {
  if (value.significand == 0) return write_four(zero_digits, text);
  decimal_digits digits;
  if (!scaled_digits(value.significand, value.exponent, value.negative,
                     digits)) {
    return format_scientific_exact(double_of(value), text);
  }
  return write_four(digits, text);
}

namespace {

// Writes the sign, `count` digits with the point after the first, and the
// exponent, as write_pieces does for four.
std::size_t write_digit_string(bool negative, const char* digit_string,
                               int count, int exponent, char* text) {
  char* out = text;
  if (negative) *out++ = '-';
  *out++ = digit_string[0];
  *out++ = '.';
  const auto rest = static_cast<std::size_t>(count - 1);
  std::memcpy(out, digit_string + 1, rest);
  out += rest;
  *out++ = 'e';
  std::memcpy(out, pieces.exponent[exponent - lowest_exponent], 4);
  return static_cast<std::size_t>(out + 4 - text);
}

}  // namespace

std::size_t format_scientific_digits(double value, int digits, char* text) {
  if (digits == default_digits) return format_scientific(value, text);
  if (!std::isfinite(value)) return write_special(value, text);
  char digit_string[most_digits + 1];
  if (value == 0.0) {
    std::memset(digit_string, '0', sizeof digit_string);
    return write_digit_string(false, digit_string, digits, 0, text);
  }
  // The expansion reads "d.ddd...e+XX": the first digit, the point, the
  // others, then the exponent with its sign and at least two digits. Up to
  // 16 digits it is the 16-digit expansion, which is then rounded half up;
  // for 17 it is correctly rounded already.
  const int expanded = digits == most_digits ? most_digits : 16;
  char expansion[40];
  const char* end =
      std::to_chars(expansion, expansion + sizeof expansion, std::fabs(value),
                    std::chars_format::scientific, expanded - 1)
          .ptr;
  digit_string[0] = expansion[0];
  std::memcpy(digit_string + 1, expansion + 2,
              static_cast<std::size_t>(expanded - 1));
  const char* marker = expansion + expanded + 1;
  int exponent = 0;
  std::from_chars(marker + 2, end, exponent);
  if (marker[1] == '-') exponent = -exponent;
  if (digits < expanded && digit_string[digits] >= '5') {
    int i = digits - 1;
    while (i >= 0 && digit_string[i] == '9') digit_string[i--] = '0';
    if (i >= 0) {
      ++digit_string[i];
    } else {
      // 9.99...95 and above carry into a new exponent.
      digit_string[0] = '1';
      ++exponent;
    }
  }
  return write_digit_string(value < 0, digit_string, digits, exponent, text);
}

}  // namespace rec2csv
