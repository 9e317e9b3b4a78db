// The text of one scaled value: four significant digits in scientific form
// with a three-digit exponent, as "-1.250e-003".
#pragma once

#include <cstddef>
#include <cstdint>

namespace rec2csv {

// The longest text format_scientific writes.
constexpr std::size_t number_text_size = 11;

// The significant digits a text may be asked for, and the four of the
// default text.
constexpr int least_digits = 2;
constexpr int most_digits = 17;
constexpr int default_digits = 4;

// The longest text format_scientific_digits writes: a sign, 17 digits, the
// point, "e" and a signed three-digit exponent.
constexpr std::size_t wide_number_text_size = 24;

// Writes `value` with three decimals and returns the number of bytes written
// (no terminator). The four digits are rounded from the value's expansion to
// 16 significant digits, with a fifth digit of 5 or more rounding up, so
// halves of that expansion go away from zero. Both zeros give 0.000e+000;
// the exponent always has a sign and three digits. Infinities and
// not-a-number, which the converter never writes, give "inf", "-inf" and
// "nan".
// Examples: 1.2345 -> "1.235e+000"; 1.0625 -> "1.063e+000";
// -0.00125 -> "-1.250e-003"; 9.9996 -> "1.000e+001"; 1e-300 -> "1.000e-300".
[[nodiscard]] std::size_t format_scientific(double value, char* text);

// A finite double taken apart: its sign, and its magnitude as
// significand * 2^(exponent - 63) with the significand in [2^63, 2^64), or 0
// for a zero. This is the form the scaling computes a value in, so that the
// text can be written without the double being built and taken apart again.
struct binary_value {
  std::uint64_t significand;
  int exponent;  // floor(log2 |value|), from -1074 to 1023
  bool negative;
};

// A value's four significant digits and decimal exponent, as the text shows
// them: the value rounded is (first + rest / 1000) * 10^exponent. Computed
// once, they serve the CSV text and the picture's tick labels alike.
struct decimal_digits {
  unsigned first;  // the first digit, 1 to 9, or 0 for a zero
  unsigned rest;   // the next three, 0 to 999
  int exponent;    // of the first digit, -324 to 308; 0 for a zero
  bool negative;   // false for both zeros
};

// The digits format_scientific writes for a finite `value`.
// Examples: -0.00125 -> {1, 250, -3, true}; 9.9996 -> {1, 0, 1, false};
// -0.0 -> {0, 0, 0, false}.
[[nodiscard]] decimal_digits digits_of(double value);

// The same for the double that `value` describes.
// Example: {0xa000000000000000, 2, false} (5.0) -> {5, 0, 0, false}.
[[nodiscard]] decimal_digits digits_of(binary_value value);

// Writes `digits` as format_scientific does and returns the length.
// Example: {1, 250, -3, true} -> "-1.250e-003".
[[nodiscard]] std::size_t write_digits(decimal_digits digits, char* text);

// format_scientific of the double that `value` describes.
// Example: {0xa000000000000000, 2, false} (5.0) -> "5.000e+000".
[[nodiscard]] std::size_t format_scientific(binary_value value, char* text);

// format_scientific from the 16-digit expansion itself, as std::to_chars
// gives it: slow, and the reference the fast path is held to.
// Example: 1.2345 -> "1.235e+000".
[[nodiscard]] std::size_t format_scientific_exact(double value, char* text);

// format_scientific computed from one product of 64-bit integers, or 0
// (nothing written) when the value lies so near a rounding edge that only the
// 16-digit expansion can decide. Where it writes, the text is that of
// format_scientific_exact.
// Examples: 1.2344 -> "1.234e+000"; 1.2345 -> 0, undecided.
[[nodiscard]] std::size_t format_scientific_fast(double value, char* text);

// Writes `value` with `digits` significant digits (least_digits to
// most_digits) in the form of format_scientific and returns the length.
// Up to 16 digits they are rounded from the 16-digit expansion as
// format_scientific rounds its four, a next digit of 5 or more rounding up,
// so 4 gives its text byte for byte; 17 digits are the value itself rounded
// to nearest with ties to even, which reads back as the same double. Zeros,
// infinities and not-a-number are written as format_scientific writes them,
// with as many zeros as digits.
// Examples: 1.2345, 3 -> "1.23e+000"; 1.2345, 4 -> "1.235e+000";
// 0.1, 17 -> "1.0000000000000001e-001"; 9.96, 2 -> "1.0e+001";
// -0.0, 2 -> "0.0e+000".
[[nodiscard]] std::size_t format_scientific_digits(double value, int digits,
                                                   char* text);

}  // namespace rec2csv
