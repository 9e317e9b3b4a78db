// New files that wait in a batch for their names (see new_files).
#pragma once

#include <string_view>

#include "os/file_io.h"
#include "os/handle.h"
#include "os/posix/new_file.h"

namespace rec2csv {

// Writes `bytes` to a new file for `to` that waits in `waiting` for its
// name (placed::waiting), its way to the disk started, where it has no
// name yet; a named one is flushed and named at once. The stop signals
// wait from the first such file until end_waiting. `old`, where given,
// holds the old file, which a waiting file then keeps open itself.
outcome wait_beside(const destination& to, std::string_view bytes,
                    new_files& waiting, temporary& file,
                    named_folders* folders = nullptr, unique_fd* old = nullptr);

}  // namespace rec2csv
