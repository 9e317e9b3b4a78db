// Inside convert: reading a record, from the name that names it to its
// header and samples, and the failure that tells of a file.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

#include "convert/convert.h"
#include "convert/internal/ties.h"
#include "os/file_io.h"

namespace rec2csv {

// Says the failure `status` of the file `name` (at `line_number`, where
// above 0) to `sink` as failure_text() gives it, with the system's reason
// where the sink keeps one, and gives `status`.
// Example: fail(sink, record_status::not_found, "RUN1.hdr") says "ERROR:
// can't find file RUN1.hdr\n" and returns not_found.
record_status fail(const message_sink& sink, record_status status,
                   const std::string& name, int line_number = 0);

// Whether `ending` is that of one of a record's files, in either case where
// the file systems fold it.
bool is_record_ending(std::string_view ending);

// The length of the base name that names the record: a name as tab
// completion gives it, with the ending of one of the record's files, names
// the record without that ending, unless a header of the name as typed
// exists. `name` is a buffer for composing names; `leaf` where the name's
// last part starts, in the record's directory `dir`.
std::size_t record_base(std::string_view typed, const record_dir& dir,
                        std::size_t leaf, std::string& name);

// Reads the record's header and sample file into `input`, strictly or not,
// as `options` ask.
// `name` is one buffer for the names in turn, of any length the operating
// system accepts.
// Reading leniently with `warn`, a header that a strict reading refuses
// says a warning (warning_prefix, header_warning_text(), a line feed) on
// the error stream.
record_status read_record(std::string_view base_name, const record_files& files,
                          const record_options& options, std::string& name,
                          record_input& input, const message_sink& sink);

}  // namespace rec2csv
