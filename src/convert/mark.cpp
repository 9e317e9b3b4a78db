#include "convert/internal/mark.h"

#include <bit>
#include <cstdint>
#include <cstring>

#include "os/process.h"

namespace rec2csv {

namespace {

// What tells this version's texts from another's: its number, and the
// digest the linker gave its code, without which no mark is made or
// trusted, as a build of other code may carry the same number.
constexpr std::string_view made_by = "rec2csv " REC2CSV_VERSION;

// A 128-bit fingerprint in two lanes, the words of the message taken in
// turn. Each step is a bijection of its lane for a given word, so that two
// messages that differ in one word always differ in the end; unrelated ones
// meet by chance once in about 2^64. It tells accidents, not forgeries: one
// who can write the file can as well write other bytes after the run.
struct fingerprint {
  std::uint64_t lane[2] = {0x243f6a8885a308d3ULL, 0x13198a2e03707344ULL};
  std::size_t length = 0;
};

constexpr std::uint64_t lane_factor[2] = {0x9e3779b97f4a7c15ULL,
                                          0xc2b2ae3d27d4eb4fULL};

inline void take_word(fingerprint& f, std::uint64_t word, int which) {
  std::uint64_t h = (f.lane[which] ^ word) * lane_factor[which];
  f.lane[which] = h ^ (h >> 29);
}

void take(fingerprint& f, const void* bytes, std::size_t size) {
  const auto* at = static_cast<const unsigned char*>(bytes);
  const std::size_t whole = size / 16 * 16;
  for (std::size_t k = 0; k < whole; k += 16) {
    std::uint64_t words[2];
    std::memcpy(words, at + k, 16);
    take_word(f, words[0], 0);
    take_word(f, words[1], 1);
  }
  unsigned char rest[16] = {};
  std::memcpy(rest, at + whole, size - whole);
  std::uint64_t words[2];
  std::memcpy(words, rest, 16);
  take_word(f, words[0] ^ size, 0);
  take_word(f, words[1], 1);
  f.length += size;
}

// The murmur finalizer, a bijection that spreads every bit over the word.
std::uint64_t spread(std::uint64_t h) {
  h = (h ^ (h >> 33)) * 0xff51afd7ed558ccdULL;
  h = (h ^ (h >> 33)) * 0xc4ceb9fe1a85ec53ULL;
  return h ^ (h >> 33);
}

// The fingerprint of the message, with the lines it holds, in `value`.
void fingerprint_of(const header_values& values, const sample_block& samples,
                    int digits, std::size_t lines, std::string_view contents,
                    char* value) {
  fingerprint f;
  take(f, made_by.data(), made_by.size());
  const std::string_view build = build_identity();
  take(f, build.data(), build.size());
  const std::uint64_t inputs[6] = {
      static_cast<std::uint64_t>(digits),
      static_cast<std::uint64_t>(lines),
      std::bit_cast<std::uint64_t>(values.x_origin),
      std::bit_cast<std::uint64_t>(values.y_offset),
      std::bit_cast<std::uint64_t>(values.x_step),
      std::bit_cast<std::uint64_t>(values.y_scale)};
  take(f, inputs, sizeof inputs);
  take(f, samples, sample_count);
  take(f, contents.data(), contents.size());
  const std::uint64_t words[2] = {
      spread(f.lane[0] ^ std::rotl(f.lane[1], 23) ^ f.length),
      spread(f.lane[1])};
  std::memcpy(value, words, sizeof words);
}

constexpr std::size_t fingerprint_size = 16;
constexpr std::size_t mark_size = fingerprint_size + 2;

}  // namespace

std::size_t csv_mark(const header_values& values, const sample_block& samples,
                     int digits, std::size_t lines, std::string_view contents,
                     char (&value)[mark_room]) {
  if (build_identity().empty()) return 0;
  fingerprint_of(values, samples, digits, lines, contents, value);
  value[fingerprint_size] = static_cast<char>(lines & 0xff);
  value[fingerprint_size + 1] = static_cast<char>(lines >> 8);
  return mark_size;
}

bool csv_mark_holds(const header_values& values, const sample_block& samples,
                    int digits, std::string_view contents,
                    std::string_view mark, std::size_t& lines) {
  if (mark.size() != mark_size || build_identity().empty()) return false;
  const std::size_t said = static_cast<unsigned char>(mark[fingerprint_size]) |
                           static_cast<std::size_t>(static_cast<unsigned char>(
                               mark[fingerprint_size + 1]))
                               << 8;
  if (said > sample_count) return false;
  char value[fingerprint_size];
  fingerprint_of(values, samples, digits, said, contents, value);
  if (std::memcmp(value, mark.data(), fingerprint_size) != 0) return false;
  lines = said;
  return true;
}

}  // namespace rec2csv
