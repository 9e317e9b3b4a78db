// The text of the CSV file: a line "x,y\n" for each sample.
#pragma once

#include <cstddef>
#include <cstdint>

#include "numbers/number_text.h"
#include "record/header.h"
#include "record/record.h"
#include "record/values.h"

namespace rec2csv {

// A line is two value texts, a comma and a line feed.
constexpr std::size_t csv_line_size = 2 * number_text_size + 2;

// A line of values with the most digits.
constexpr std::size_t wide_csv_line_size = 2 * wide_number_text_size + 2;

// Each value's text, with the comma or line feed after it, is moved in a
// piece of this size, whose bytes beyond the text the next piece overwrites;
// a text of more digits than the default in one of the wider size.
constexpr std::size_t value_text_size = 16;
constexpr std::size_t wide_value_text_size = 32;

struct csv_text {
  // The last piece may reach beyond the last line.
  char bytes[sample_count * wide_csv_line_size + wide_value_text_size];
  std::size_t length;  // bytes used
  std::size_t lines;   // lines built; fewer than sample_count after a stop
};

// A value's text followed by its comma or line feed, its length in the last
// byte, which no text reaches; length 0 for a value that is not finite.
template <std::size_t size>
struct text_piece {
  char bytes[size];
};

using value_piece = text_piece<value_text_size>;
using wide_value_piece = text_piece<wide_value_text_size>;
static_assert(number_text_size + 1 < value_text_size);
static_assert(wide_number_text_size + 1 < wide_value_text_size);

// The texts of one record kept for the next. The records of one archive
// nearly always share x_origin and x_step, and often y_offset and y_scale,
// so the x texts are kept from the second of a run of records whose first
// two are the same bits, and the y text of each code met while the other two
// are. Bits, not values: 0.0 and -0.0 are different keys, as is every
// not-a-number.
struct csv_cache {
  std::uint64_t x_key[2] = {};  // x_step and x_origin, as bits
  std::uint64_t y_key[2] = {};  // y_scale and y_offset, as bits
  bool x_made = false;          // whether the x texts are made
  std::size_t x_finite = 0;     // then the samples before the first infinite x
  bool y_known[code_table_size] = {};  // whether the code's y text is made
  bool y_infinite = false;  // whether one of the y texts made is infinite
  value_piece x_pieces[sample_count];
  value_piece y_pieces[code_table_size];
};

// Builds the CSV lines "x,y\n" for every sample in order. The lines stop
// before the first sample whose x or y is not a finite double (the value
// left the double range, or a header value already had), so `text` only
// ever holds the exact number text. Where x_step and x_origin are the bits
// of the record before's, the texts in `cache` made under the same bits are
// taken from it and the record's kept there; any other record is converted
// as alone. Neither changes a byte of the text.
// Example: x_origin 0, y_offset 0.5, x_step 1e-6, y_scale 0.02 and a first
// code of 0 -> first line "0.000e+000,-3.060e+000\n", the same with a new
// cache or with the one the record before it left.
void build_csv(const header_values& values, const sample_block& samples,
               csv_cache& cache, csv_text& text);

// build_csv() with a cache of its own, used for this record alone.
// Example: as build_csv().
void build_csv(const header_values& values, const sample_block& samples,
               csv_text& text);

// build_csv() with every value written with `digits` significant digits
// (least_digits to most_digits, see format_scientific_digits()); the default
// digits take the cache as build_csv() does, and any others leave it as it
// is.
// Example: as build_csv() with 4 digits; with 6, a first line of
// "0.00000e+000,-3.06000e+000\n".
void build_csv(const header_values& values, const sample_block& samples,
               int digits, csv_cache& cache, csv_text& text);

}  // namespace rec2csv
