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
// of a folder found, in byte order; `listed` is false where the folder
// could not be read or held more entries than the listing would read.
struct temporary_names {
  bool listed = false;
  std::vector<std::string> names;
};

// Lists the folder `dir` into `found`, keeping the names that begin with a
// dot and end in ".rec2csv-new", and gives up (listed false) past `most`
// entries, or before reading where the folder's size says it holds far
// more, since looking at each record's names then costs less. Systems whose
// runs take no leftovers away list nothing.
// Example: with data/ holding A.hdr, A.dat and .A.csv.rec2csv-new,
// list_temporaries(dir, 100, found) sets found.listed and found.names to
// {".A.csv.rec2csv-new"}; with most 2, found.listed is false.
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

// replace_file() in a folder whose temporary names `listing` holds (or
// nullptr for none): the leftover at the file's temporary name is looked
// for only where the listing found one, or where a link led elsewhere.
[[nodiscard]] write_result replace_file(const record_dir& dir, const char* leaf,
                                        std::string_view bytes,
                                        named_folders* folders,
                                        new_files* waiting,
                                        const temporary_names* listing);

}  // namespace rec2csv
