// The pieces of the number text that its default and other numbers of
// digits share: the words for values that are not finite, and the text's
// exponent and last digits as four-byte pieces, each one store.
#pragma once

#include <cmath>
#include <cstddef>
#include <cstring>

namespace rec2csv {

inline std::size_t write_special(double value, char* text) {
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

inline constexpr text_pieces pieces = make_text_pieces();

// Writes the sign, the first digit (1 to 9, or 0 for a zero), the point, the
// next three digits `rest` (0 to 999) and the exponent. The sign is placed
// without a branch, since it follows the data, which no predictor can.
inline std::size_t write_pieces(bool negative, unsigned first, unsigned rest,
                                int exponent, char* text) {
  text[0] = '-';
  char* out = text + (negative ? 1 : 0);
  out[0] = static_cast<char>('0' + first);
  out[1] = '.';
  std::memcpy(out + 2, pieces.digits_and_e[rest], 4);
  std::memcpy(out + 6, pieces.exponent[exponent - lowest_exponent], 4);
  return static_cast<std::size_t>(out + 10 - text);
}

}  // namespace rec2csv
