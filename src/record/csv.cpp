#include "record/csv.h"

#include <bit>
#include <cstdint>
#include <cstring>

#include "numbers/scale.h"
#include "record/values.h"

namespace rec2csv {

namespace {

// The number text of the default digits, as a type of its own, so that the
// routines it is handed to call it directly.
constexpr auto four_digits = [](const binary_value& value, char* text) {
  return format_scientific(value, text);
};

// The piece of `value`'s text, as `format` writes it, and `after`.
template <class Piece, class Format>
[[gnu::always_inline]] inline Piece piece_of(const binary_value& value,
                                             char after, Format format) {
  Piece piece{};
  const std::size_t length = format(value, piece.bytes);
  piece.bytes[length] = after;
  piece.bytes[sizeof piece.bytes - 1] = static_cast<char>(length + 1);
  return piece;
}

// The piece of scale(terms, n)'s text and `after`, or length 0 when the
// value is not finite.
value_piece piece_of(const scaling& terms, int n, char after) {
  binary_value value;
  if (!scale_binary(terms, n, value)) return value_piece{};
  return piece_of<value_piece>(value, after, four_digits);
}

template <std::size_t size>
std::size_t length_of(const text_piece<size>& piece) {
  return static_cast<unsigned char>(piece.bytes[size - 1]);
}

// Keeps the cache's texts whose scaling values are bit for bit the record's
// and forgets the others; says whether x_step and x_origin are those of the
// record before.
bool keep_matching(const header_values& values, csv_cache& cache) {
  const std::uint64_t x_key[2] = {
      std::bit_cast<std::uint64_t>(values.x_step),
      std::bit_cast<std::uint64_t>(values.x_origin)};
  const std::uint64_t y_key[2] = {
      std::bit_cast<std::uint64_t>(values.y_scale),
      std::bit_cast<std::uint64_t>(values.y_offset)};
  if (y_key[0] != cache.y_key[0] || y_key[1] != cache.y_key[1]) {
    cache.y_key[0] = y_key[0];
    cache.y_key[1] = y_key[1];
    std::memset(cache.y_known, 0, sizeof cache.y_known);
    cache.y_infinite = false;
  }
  if (x_key[0] == cache.x_key[0] && x_key[1] == cache.x_key[1]) return true;
  cache.x_key[0] = x_key[0];
  cache.x_key[1] = x_key[1];
  cache.x_made = false;
  return false;
}

// The lines of a record whose x_step and x_origin differ from the record
// before's, as a record converted alone makes them: each x is written into
// its line by `format`, and each distinct code's y text once, in a piece of
// type Piece in a table of this record's own. Keeping texts here would only
// cost a batch whose records all differ; the texts are kept from the second
// record of a run on. Out of line, so that build_csv()'s path through kept
// texts keeps its registers to itself.
template <class Piece, class Format>
[[gnu::noinline]] void write_lines(const header_values& values,
                                   const sample_block& samples, Format format,
                                   csv_text& text) {
  char* out = text.bytes;
  const auto keep_y = [format](const binary_value& y) {
    return piece_of<Piece>(y, '\n', format);
  };
  const auto take_line = [format, &out](std::size_t, const binary_value& x,
                                        const Piece& y) {
    const std::size_t y_length = length_of(y);
    if (y_length == 0) return false;
    out += format(x, out);
    *out++ = ',';
    // The piece is copied whole, as one fixed-size move, and the line goes
    // on from where its length ends; the buffer has room for the overhang.
    std::memcpy(out, y.bytes, sizeof y.bytes);
    out += y_length;
    return true;
  };
  text.lines = for_each_line(values, samples, Piece{}, keep_y, take_line);
  text.length = static_cast<std::size_t>(out - text.bytes);
}

// The x texts of every sample up to the first that is not finite.
void make_x(const header_values& values, csv_cache& cache) {
  const scaling terms = prepare_scaling(values.x_step, values.x_origin);
  std::size_t k = 0;
  for (; k < sample_count; ++k) {
    cache.x_pieces[k] = piece_of(terms, static_cast<int>(k), ',');
    if (length_of(cache.x_pieces[k]) == 0) break;
  }
  cache.x_finite = k;
  cache.x_made = true;
}

// The y texts of the record's codes that the cache lacks.
void make_y(const header_values& values, const sample_block& samples,
            csv_cache& cache) {
  scaling terms{};
  bool prepared = false;
  for (const unsigned char code : samples) {
    if (cache.y_known[code]) continue;
    if (!prepared) {
      terms = prepare_scaling(values.y_scale, -values.y_offset);
      prepared = true;
    }
    cache.y_pieces[code] = piece_of(terms, code - sample_zero, '\n');
    cache.y_known[code] = true;
    if (length_of(cache.y_pieces[code]) == 0) cache.y_infinite = true;
  }
}

// The number of lines: the samples before the first whose x or y is not
// finite.
std::size_t finite_lines(const sample_block& samples, const csv_cache& cache) {
  if (!cache.y_infinite) return cache.x_finite;
  std::size_t k = 0;
  while (k < cache.x_finite && length_of(cache.y_pieces[samples[k]]) != 0) ++k;
  return k;
}

}  // namespace

void build_csv(const header_values& values, const sample_block& samples,
               csv_cache& cache, csv_text& text) {
  if (!keep_matching(values, cache)) {
    write_lines<value_piece>(values, samples, four_digits, text);
    return;
  }
  if (!cache.x_made) make_x(values, cache);
  make_y(values, samples, cache);
  const std::size_t lines = finite_lines(samples, cache);
  // Each piece is copied whole, as one fixed-size move, and the line goes on
  // from where its length ends; the buffer has room for the overhang. The
  // lengths are read before the moves, through which the compiler would
  // otherwise have to assume they change.
  const value_piece* const x_pieces = cache.x_pieces;
  const value_piece* const y_pieces = cache.y_pieces;
  char* out = text.bytes;
  for (std::size_t k = 0; k < lines; ++k) {
    const value_piece& x = x_pieces[k];
    const value_piece& y = y_pieces[samples[k]];
    const std::size_t x_length = length_of(x);
    const std::size_t y_length = length_of(y);
    std::memcpy(out, x.bytes, sizeof x.bytes);
    std::memcpy(out + x_length, y.bytes, sizeof y.bytes);
    out += x_length + y_length;
  }
  text.length = static_cast<std::size_t>(out - text.bytes);
  text.lines = lines;
}

void build_csv(const header_values& values, const sample_block& samples,
               csv_text& text) {
  csv_cache cache;
  build_csv(values, samples, cache, text);
}

namespace {

// The lines with other digits than the default's, made as write_lines()
// makes the default's. Only a run that asks for them comes here. Out of
// line, so that the default's call does not set up this function's tables.
[[gnu::noinline]] void write_digit_lines(const header_values& values,
                                         const sample_block& samples,
                                         int digits, csv_text& text) {
  const auto format = [digits](const binary_value& value, char* out) {
    return format_scientific_digits(double_of(value), digits, out);
  };
  write_lines<wide_value_piece>(values, samples, format, text);
}

}  // namespace

void build_csv(const header_values& values, const sample_block& samples,
               int digits, csv_cache& cache, csv_text& text) {
  if (digits == default_digits) {
    build_csv(values, samples, cache, text);
  } else {
    write_digit_lines(values, samples, digits, text);
  }
}

}  // namespace rec2csv
