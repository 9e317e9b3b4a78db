// What the C interface's calls share inside the library.
#pragma once

#include <cstddef>

#include "convert/convert.h"
#include "convert/parts.h"
#include "rec2csv.h"

namespace rec2csv {

// rec2csv_read_files() (strictly with `strict`) with what is kept from one
// record to the next in the caller's `buffers` and `input`: records of one
// folder share its handle, opened for the first of them, until
// close_kept(buffers) lets it go.
// Example: "examples/RUN1" then "examples/LOGGER" with the same buffers ->
// REC2CSV_OK twice, the folder examples/ opened once.
[[nodiscard]] int read_kept(const char* base, bool strict,
                            rec2csv_record* record, char* message,
                            std::size_t message_size, record_buffers& buffers,
                            record_input& input);

}  // namespace rec2csv
