#include "numbers/number_text.h"

#include <bit>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <optional>

#include "numbers/number_text_detail.h"
#include "numbers/powers_of_ten.h"
#include "numbers/text_pieces.h"
#include "numbers/uint128.h"

namespace rec2csv {

namespace {

constexpr decimal_digits zero_digits{0, 0, 0, false};

std::size_t write_four(decimal_digits value, char* text) {
  return write_pieces(value.negative, value.first, value.rest, value.exponent,
                      text);
}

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
// in [2^63, 2^64), with the sign `negative`; nothing when the value lies too
// near a rounding edge. Inlined into each caller, since it is most of the
// work of every value and a call would cost a tenth more.
[[gnu::always_inline]] inline std::optional<decimal_digits> scaled_digits(
    std::uint64_t significand, int magnitude, bool negative) {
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
  // exact step.
  constexpr std::uint64_t half = std::uint64_t{1} << 63;
  if (beyond - (half - undecided_band) < 2 * undecided_band) {
    return std::nullopt;
  }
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
  return decimal_digits{first, rest, exponent, negative};
}

// The digits of a zero or a subnormal, whose bits are `bits`; nothing when
// a subnormal lies too near a rounding edge.
std::optional<decimal_digits> unusual_digits(std::uint64_t bits) {
  const std::uint64_t stored = bits << 12 >> 12;
  if (stored == 0) return zero_digits;
  const int shift = std::countl_zero(stored);
  return scaled_digits(stored << shift, -1074 + 63 - shift, bits >> 63 != 0);
}

// Biased exponents 0 and 0x7ff, which fail this test, mark the unusual
// values.
bool is_usual(std::uint64_t bits) {
  const auto biased = static_cast<unsigned>(bits >> 52 & 0x7ff);
  return biased - 1 < 0x7fe;
}

// The digits of a value whose biased exponent is neither 0 nor 0x7ff.
[[gnu::always_inline]] inline std::optional<decimal_digits> usual_digits(
    std::uint64_t bits) {
  const auto biased = static_cast<int>(bits >> 52 & 0x7ff);
  return scaled_digits(bits << 11 | std::uint64_t{1} << 63, biased - 1023,
                       bits >> 63 != 0);
}

// The fast step for a value given apart, a zero included.
[[gnu::always_inline]] inline std::optional<decimal_digits> binary_digits(
    binary_value value) {
  if (value.significand == 0) return zero_digits;
  return scaled_digits(value.significand, value.exponent, value.negative);
}

std::uint64_t bits_of(double value) {
  std::uint64_t bits;
  std::memcpy(&bits, &value, sizeof bits);
  return bits;
}

decimal_digits exact_step(double value) { return exact_digits(value); }

decimal_digits exact_step(binary_value value) {
  return exact_digits(double_of(value));
}

// The exact step and what is done with its digits, out of line, so that the
// fast path around it needs no saved registers.
template <class Value, class Use>
[[gnu::noinline]] auto use_exact(Value value, Use use) {
  return use(exact_step(value));
}

// The one choice between the steps: the fast step's digits `fast` where it
// decided them, else the exact step's for `value`, handed to `use`.
template <class Value, class Use>
[[gnu::always_inline]] inline auto decide(std::optional<decimal_digits> fast,
                                          Value value, Use use) {
  if (fast) return use(*fast);
  return use_exact(value, use);
}

// What the text is made with: the digits written at `text`.
auto written_at(char* text) {
  return [text](decimal_digits digits) { return write_four(digits, text); };
}

constexpr auto kept = [](decimal_digits digits) { return digits; };

// The text of a zero, a subnormal or a value that is not finite, out of line
// so that the usual path stays short.
[[gnu::noinline]] std::size_t format_unusual(double value, std::uint64_t bits,
                                             char* text) {
  if (!std::isfinite(value)) return write_special(value, text);
  return decide(unusual_digits(bits), value, written_at(text));
}

}  // namespace

// The digits of a finite value from its 16-digit expansion.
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

std::optional<decimal_digits> fast_digits(double value) {
  const std::uint64_t bits = bits_of(value);
  if (is_usual(bits)) return usual_digits(bits);
  if (!std::isfinite(value)) return std::nullopt;
  return unusual_digits(bits);
}

std::optional<decimal_digits> fast_digits(binary_value value) {
  return binary_digits(value);
}

decimal_digits digits_of(double value) {
  return decide(fast_digits(value), value, kept);
}

decimal_digits digits_of(binary_value value) {
  return decide(binary_digits(value), value, kept);
}

std::size_t write_digits(decimal_digits digits, char* text) {
  return write_four(digits, text);
}

std::size_t format_scientific_exact(double value, char* text) {
  if (!std::isfinite(value)) return write_special(value, text);
  return write_four(exact_digits(value), text);
}

// The usual path is kept free of calls but for the rare ones at its ends, so
// that it needs no saved registers.
std::size_t format_scientific(double value, char* text) {
  const std::uint64_t bits = bits_of(value);
  if (!is_usual(bits)) return format_unusual(value, bits, text);
  return decide(usual_digits(bits), value, written_at(text));
}

std::size_t format_scientific(binary_value value, char* text) {
  return decide(binary_digits(value), value, written_at(text));
}

}  // namespace rec2csv
