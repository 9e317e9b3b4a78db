// The records of a run: the names as given, the folders that -r walks and
// the names read from a file, gathered before the first record converts so
// that the run knows how many there are.
#pragma once

#include <cstddef>
#include <deque>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "convert/parts.h"
#include "os/file_io.h"

namespace rec2csv {

enum class batch_item_kind {
  record,             // a base name to convert
  unreadable_folder,  // a folder that -r could not read
};

// One name of a run, pointing into the arguments, the list of names read
// or the names the walk found. For a record found under a folder that -r
// walked, `root` is where the part of `name` below that folder starts, so
// that -o DIR puts its outputs in the same folder under DIR; for a name
// given, it is no_root.
// A record the walk found carries the identity of the folder it was listed
// in; its conversion refuses another folder found at that path since.
struct batch_item {
  std::string_view name;
  std::size_t root;
  batch_item_kind kind;
  file_identity folder = {};
};

constexpr std::size_t no_root = static_cast<std::size_t>(-1);

// Appends the record `name`, which must outlast `items`, to `items`, or
// with `recursive` set, where `name` is a folder, every record under it:
// each NAME.hdr that is not a folder, as the base name NAME with the
// folder's path before it (kept in `found`), a folder's own records before
// its folders, each in byte order. Links to folders met on the way are not
// followed. A record named below the folder `below` (--root) keeps its
// folder under the output directory, as root_of() gives it.
// Example: add_name("data", true, items, found) with data/ holding B.hdr,
// A.hdr, A.dat and sub/C.hdr -> items "data/A", "data/B", "data/sub/C",
// with root 5.
void add_name(std::string_view name, bool recursive,
              std::vector<batch_item>& items, std::deque<std::string>& found,
              std::string_view below = {});

// Where the part of `name` below the folder `root` starts, for a name
// that begins with `root` and a separator after it (or `root` ends in
// one), so that -o DIR puts its outputs where -r `root` -o DIR put them;
// no_root for any other name, and for an empty `root`.
// Example: ("records/a/R", "records") -> 8; ("records/a/R", "records/")
// -> 8; ("recordsX/R", "records") -> no_root.
[[nodiscard]] std::size_t root_of(std::string_view name, std::string_view root);

// Appends to `folders` the folders whose records go straight into the
// output directory of -r: the folder walked for a record found under one,
// else the record's own folder, each once where its records come together.
// Example: items "data/A", "data/sub/C" (root 5) and "x/B" (no_root) ->
// "data/", "x/".
void mirrored_folders(std::span<const batch_item> items,
                      std::vector<std::string_view>& folders);

// Opens the run's output directory `path` into `out`, and where it is
// missing and `make` is true, makes it as -r makes its folders, with no
// more access than the folders mirrored_folders() gives for `items`;
// `made` collects the folders made.
// Example: open_batch_output("mirror", true, items, out, &made) with
// mirror/ missing and the records of `items` in a folder of mode 0700 ->
// out.opened, and mirror/ made with mode 0700.
void open_batch_output(std::string_view path, bool make,
                       std::span<const batch_item> items, output_dir& out,
                       named_folders* made);

// Appends the NUL-separated names in `bytes` to `names`, pointing into
// `bytes`; a final NUL may be left out, and empty names are skipped.
// Example: "A\0B C\0\0-D" -> "A", "B C", "-D".
void split_names(std::string_view bytes, std::vector<std::string_view>& names);

// The progress line's text for `done` of `total` records after `seconds`:
// the count, the rate in records a second, and the time left at that rate,
// in minutes and seconds (hours too from one hour on).
// Example: (1200, 10000, 4.0) -> "rec2csv: 1200/10000 records, 300/s,
// 0:29 left"; (0, 5, 0.0) -> "rec2csv: 0/5 records".
void progress_text(std::size_t done, std::size_t total, double seconds,
                   std::string& text);

}  // namespace rec2csv
