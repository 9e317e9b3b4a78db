// The temporary name a run gives a new file beside its output where the
// system names it by the leaf (POSIX): one per leaf, which every run on the
// leaf meets, and which the seam hands back where it stays.
#pragma once

#include <cstddef>
#include <cstring>
#include <numeric>
#include <string_view>

namespace rec2csv {

// The ending of the one temporary name a run gives an output file before it
// renames it into place: RUN1.csv has .RUN1.csv.rec2csv-new beside it. Only
// when someone else holds that name does a run take a name with a further
// suffix.
constexpr std::string_view temporary_ending = ".rec2csv-new";

// The longest file name the file systems take, in bytes, and the room a
// further attempt's suffix ("-XXXXXX") takes after a temporary name.
constexpr std::size_t longest_name = 255;
constexpr std::size_t attempt_suffix = 7;
// Room for any temporary name with its suffix and a terminating zero.
constexpr std::size_t temporary_room = longest_name + 1;

// The part of a long leaf's temporary name that stands for the leaf: 16 hex
// digits of its hash, at `name`. Long leaves are rare, and kept out of the
// way of the usual ones.
[[gnu::cold]] inline void leaf_hash_digits(std::string_view leaf, char* name) {
  // FNV-1a: any spread serves, as the name needs to be only the leaf's.
  const unsigned long long hash = std::accumulate(
      leaf.begin(), leaf.end(), 14695981039346656037ull,
      [](unsigned long long h, char c) {
        return (h ^ static_cast<unsigned char>(c)) * 1099511628211ull;
      });
  for (int shift = 60; shift >= 0; shift -= 4) {
    *name++ = "0123456789abcdef"[(hash >> shift) & 15];
  }
}

// Writes to `name` (temporary_room bytes) the temporary name of `leaf`
// without a further suffix, and gives its length: ".LEAF.rec2csv-new", or
// where that with a suffix would pass the longest name, a short one of the
// same family that always fits, "." and 16 hex digits of a hash of the leaf
// before ".rec2csv-new", so that every run on the leaf meets the same name.
// Example: temporary_stem("RUN1.csv", name) -> 21, ".RUN1.csv.rec2csv-new".
inline std::size_t temporary_stem(std::string_view leaf, char* name) {
  std::size_t at = 0;
  name[at++] = '.';
  if (1 + leaf.size() + temporary_ending.size() + attempt_suffix <=
      longest_name) {
    std::memcpy(name + at, leaf.data(), leaf.size());
    at += leaf.size();
  } else {
    leaf_hash_digits(leaf, name + at);
    at += 16;
  }
  // The ending with its terminating zero, in one copy of a known length.
  std::memcpy(name + at, temporary_ending.data(), temporary_ending.size() + 1);
  return at + temporary_ending.size();
}

}  // namespace rec2csv
