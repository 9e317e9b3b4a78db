#include "number_text.h"

#include <charconv>
#include <cmath>
#include <cstring>

namespace rec2csv {

namespace {

std::size_t write_special(double value, char* text) {
  const char* word = std::isnan(value) ? "nan" : value < 0 ? "-inf" : "inf";
  const std::size_t length = std::strlen(word);
  std::memcpy(text, word, length);
  return length;
}

// Writes the sign, the four digits of `digits` (1000 to 9999, or 0 for a
// zero) and the exponent.
std::size_t write_text(bool negative, unsigned digits, int exponent,
                       char* text) {
  char* out = text;
  if (negative) *out++ = '-';
  out[0] = static_cast<char>('0' + digits / 1000);
  out[1] = '.';
  out[2] = static_cast<char>('0' + digits / 100 % 10);
  out[3] = static_cast<char>('0' + digits / 10 % 10);
  out[4] = static_cast<char>('0' + digits % 10);
  out[5] = 'e';
  out[6] = exponent < 0 ? '-' : '+';
  const unsigned magnitude =
      static_cast<unsigned>(exponent < 0 ? -exponent : exponent);
  out[7] = static_cast<char>('0' + magnitude / 100);
  out[8] = static_cast<char>('0' + magnitude / 10 % 10);
  out[9] = static_cast<char>('0' + magnitude % 10);
  return static_cast<std::size_t>(out + 10 - text);
}

}  // namespace

std::size_t format_scientific(double value, char* text) {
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

}  // namespace rec2csv
