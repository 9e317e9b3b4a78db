// The text of one scaled value: four significant digits in scientific form
// with a three-digit exponent, as "-1.250e-003", or as many digits as asked.
// How the digits are found, a fast path held to an exact one, is in
// numbers/number_text_detail.h.
#pragma once

#include <cstddef>

#include "numbers/binary_value.h"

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

// format_scientific of the double that `value` describes.
// Example: {0xa000000000000000, 2, false} (5.0) -> "5.000e+000".
[[nodiscard]] std::size_t format_scientific(binary_value value, char* text);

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
