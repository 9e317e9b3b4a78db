// The number text of other numbers of digits than the default four.
#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstring>

#include "numbers/number_text.h"
#include "numbers/text_pieces.h"

namespace rec2csv {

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
