// The records under a folder, found as -r finds them: the one rule of the
// walk, for the command and the library alike.
#pragma once

#include <string_view>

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

}  // namespace rec2csv
