#include "numbers/number_text.h"

#include <bit>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstring>

#include "numbers/powers_of_ten.h"
#include "numbers/text_pieces.h"
#include "numbers/uint128.h"

namespace rec2csv {

namespace {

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

}  // namespace rec2csv
