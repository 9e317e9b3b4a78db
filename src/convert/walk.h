// The records under a folder, found as -r finds them: the one rule of the
// walk, for the command and the library alike, and the list of a run's
// records that it makes.
#pragma once

#include <cstddef>
#include <deque>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "os/file_io.h"

namespace rec2csv {

// What a walk meets: a record's base name, or a folder it cannot list.
enum class walk_kind { record, unreadable_folder };

// Where a walk's findings go, in the order it meets them; the name is
// valid during the call only. A record comes with the identity of the
// folder it was listed in, so that its conversion can refuse a folder put
// in that one's place since.
struct walk_sink {
  void (*found)(void* context, std::string_view name, walk_kind kind,
                file_identity folder);
  void* context;
};

// Where `name` is a folder or a link to one, tells `sink` of every record
// under it and returns true: each NAME.hdr that is not a folder, as the base
// name NAME with the folder's path before it, a folder's own records before
// its folders, each in byte order, links to folders met on the way not
// followed; a folder that cannot be listed, or is no longer the one its
// parent's listing found, is told of by its path, which ends in '/', and
// the walk goes on. Every folder is reached by the resolver (see
// open_record_dir()), and the walk takes the same stack at any depth.
// False, telling nothing, where `name` is not a folder, or a link to one
// that the resolver does not follow.
// Example: walk_records("data", sink) with data/ holding B.hdr, A.hdr,
// A.dat and sub/C.hdr -> true, and "data/A", "data/B", "data/sub/C" told
// as records.
[[nodiscard]] bool walk_records(std::string_view name, const walk_sink& sink);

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

// The folder of `item` below the folder that -r walked, which -o DIR
// mirrors under DIR, ending in a separator: empty for a record at the top
// of the walked folder, and for a name given.
// Example: {"in/a/R", 3} -> "a/"; {"in/R", 3} -> ""; {"x/R", no_root} -> "".
[[nodiscard]] inline std::string_view below_root(const batch_item& item) {
  if (item.root == no_root) return {};
  return item.name.substr(item.root, leaf_start(item.name) - item.root);
}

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

}  // namespace rec2csv
