// How format_scientific finds its four digits: a fast step from one product
// of 64-bit integers, which leaves the values that lie too near a rounding
// edge undecided, and the exact step from the 16-digit expansion, which
// decides those. The tests, the fuzz targets and the benchmarks hold the
// two against each other here; the converter uses numbers/number_text.h.
#pragma once

#include <cstddef>
#include <optional>

#include "numbers/binary_value.h"
#include "numbers/number_text.h"

namespace rec2csv {

// A value's four significant digits and decimal exponent, as the text shows
// them: the value rounded is (first + rest / 1000) * 10^exponent.
struct decimal_digits {
  unsigned first;  // the first digit, 1 to 9, or 0 for a zero
  unsigned rest;   // the next three, 0 to 999
  int exponent;    // of the first digit, -324 to 308; 0 for a zero
  bool negative;   // false for both zeros
};

// The digits of a finite `value` from one product of 64-bit integers, or
// nothing when the value lies so near a rounding edge that only the 16-digit
// expansion can decide. Where it decides, the digits are exact_digits'.
// Examples: 1.2344 -> {1, 234, 0, false}; 1.2345 -> nothing, undecided;
// -0.0 -> {0, 0, 0, false}.
[[nodiscard]] std::optional<decimal_digits> fast_digits(double value);

// The same for the double that `value` describes.
// Example: {0xa000000000000000, 2, false} (5.0) -> {5, 0, 0, false}.
[[nodiscard]] std::optional<decimal_digits> fast_digits(binary_value value);

// The digits of a finite `value` from its 16-digit expansion, as
// std::to_chars gives it: slow, and the reference the fast step is held to.
// Example: 1.2345 -> {1, 235, 0, false}.
[[nodiscard]] decimal_digits exact_digits(double value);

// The digits format_scientific writes for a finite `value`: the fast step's,
// or the exact step's where the fast one leaves it undecided.
// Examples: -0.00125 -> {1, 250, -3, true}; 9.9996 -> {1, 0, 1, false};
// -0.0 -> {0, 0, 0, false}; 1.2345 -> {1, 235, 0, false}.
[[nodiscard]] decimal_digits digits_of(double value);

// The same for the double that `value` describes.
// Example: {0xa000000000000000, 2, false} (5.0) -> {5, 0, 0, false}.
[[nodiscard]] decimal_digits digits_of(binary_value value);

// Writes `digits` as format_scientific does and returns the length.
// Example: {1, 250, -3, true} -> "-1.250e-003".
[[nodiscard]] std::size_t write_digits(decimal_digits digits, char* text);

// format_scientific from the exact step alone, infinities and not-a-number
// included.
// Example: 1.2345 -> "1.235e+000".
[[nodiscard]] std::size_t format_scientific_exact(double value, char* text);

}  // namespace rec2csv
