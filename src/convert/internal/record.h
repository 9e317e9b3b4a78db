// Inside convert: one record converted in a run, from the name that names
// it to its finished files.
#pragma once

#include <string_view>

#include "convert/convert.h"
#include "convert/internal/ties.h"
#include "os/file_io.h"

namespace rec2csv {

// Closes the folders that `buffers` and `ties` kept open from one record to
// the next.
void close_kept(record_buffers& buffers, record_ties& ties);

// Converts the record that the argument `typed` names, or with `write`
// false only reads it. Every file of the record is reached through its
// directory, opened once into buffers.dir (and kept there for the next
// record while they share it), so that all of them are in the directory
// that was read; the outputs go there too, or to the run's output
// directory ties.elsewhere where it has one, in its folder `below` (empty
// for the directory itself). Where `listed` is known, the folder opened must
// be that one, which the walk listed, else the record is not found.
record_status convert_typed(std::string_view typed,
                            const record_options& options, bool write,
                            std::string_view below, const message_sink& sink,
                            record_buffers& buffers, record_input& input,
                            record_ties& ties, file_identity listed = {});

}  // namespace rec2csv
