// The leftovers of killed runs looked for once per folder: a run of many
// records lists each folder it writes to once, for the first record that
// writes there, and looks for a leftover only at the temporary names that
// the listing found, rather than at each record's two names.
//
// A temporary name that appears after the listing is another run's file
// being written, which must be left alone anyway, or that of a run killed
// after this one began, which the next run takes away.
#pragma once

#include <algorithm>
#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "os/file_io.h"

namespace rec2csv {

// The names of the temporary family (see temporary_stem()) that a listing
// of a folder found, in byte order, and every name it found with its ASCII
// letters in lower case, in that order; `listed` is false where the folder
// could not be read or held more entries than the listing would read.
struct temporary_names {
  bool listed = false;
  std::vector<std::string> names;
  std::vector<std::string> folded;
};

// Lists the folder `dir` into `found`, keeping the names that begin with a
// dot and end in ".rec2csv-new", and gives up (listed false) past `most`
// entries, or before reading where the folder's size says it holds far
// more, since looking at each record's names then costs less. Systems whose
// runs take no leftovers away list nothing.
// Example: with data/ holding A.hdr, A.dat and .A.csv.rec2csv-new,
// list_temporaries(dir, 100, found) sets found.listed, found.names to
// {".A.csv.rec2csv-new"} and found.folded to {".a.csv.rec2csv-new",
// "a.dat", "a.hdr"}; with most 2, found.listed is false.
void list_temporaries(const record_dir& dir, std::size_t most,
                      temporary_names& found);

// Whether a leftover may stand at the temporary name of `leaf`: always
// without a listing, else where the listing found that name.
// Example: with `found` as above, may_hold_leftover(&found, "A.csv") -> true,
// may_hold_leftover(&found, "A.svg") -> false, and
// may_hold_leftover(nullptr, "A.svg") -> true.
[[nodiscard]] inline bool may_hold_leftover(const temporary_names* listing,
                                            const char* leaf) {
  if (listing == nullptr || !listing->listed) return true;
  char name[temporary_room];
  const std::size_t length = temporary_stem(std::string_view(leaf), name);
  return std::binary_search(listing->names.begin(), listing->names.end(),
                            std::string_view(name, length));
}

// Whether the listing shows `leaf` free in its folder: ASCII, and no name
// there that differs from it only in the case of its letters, which a file
// system may take as the same name. A first output at such a name is
// linked without looking it up first, and a name taken since is met then.
// Example: with `found` as above, listed_free(&found, "A.csv") -> true,
// listed_free(&found, "a.HDR") -> false, listed_free(nullptr, "A.csv") ->
// false.
[[nodiscard]] inline bool listed_free(const temporary_names* listing,
                                      const char* leaf) {
  if (listing == nullptr || !listing->listed) return false;
  std::string folded(leaf);
  for (char& c : folded) {
    if (static_cast<unsigned char>(c) >= 0x80) return false;
    c = lower_ascii(c);
  }
  return !std::binary_search(listing->folded.begin(), listing->folded.end(),
                             folded);
}

// replace_file() in a folder whose temporary names `listing` holds (or
// nullptr for none): the leftover at the file's temporary name is looked
// for only where the listing found one, or where a link led elsewhere.
[[nodiscard]] write_result replace_file(const record_dir& dir, const char* leaf,
                                        std::string_view bytes,
                                        named_folders* folders,
                                        new_files* waiting,
                                        const temporary_names* listing);

}  // namespace rec2csv
