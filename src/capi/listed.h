// The folders rec2csv_find() listed, so that a record it handed over is
// read only in the folder it was found in.
#pragma once

#include <string_view>

#include "convert/walk.h"

namespace rec2csv {

// Keeps `identity` as that of the folder whose path, as handed over with
// its records' names, is `folder` (ending in its separator), in place of
// what an earlier walk kept for it. It may throw std::bad_alloc.
// Example: note_listed("data/sub/", identity) after rec2csv_find("data")
// listed data/sub/ -> listed_identity("data/sub/") == identity.
void note_listed(std::string_view folder, file_identity identity);

// The identity kept for `folder` by note_listed(), unknown for a folder no
// walk of the library listed by that path.
// Example: listed_identity("elsewhere/") -> .known false.
[[nodiscard]] file_identity listed_identity(std::string_view folder);

}  // namespace rec2csv
