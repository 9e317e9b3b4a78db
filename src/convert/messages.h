// Every message of a conversion and every exit status, in one place: the
// command prints them and the library hands them to its caller, so both say
// exactly the same.
#pragma once

#include <span>
#include <string>
#include <string_view>

#include "record/header.h"

namespace rec2csv {

constexpr int status_success = 0;
constexpr int status_failure = 1;
constexpr int status_overflow = 132;

// How the conversion of one record ended.
enum class record_status {
  success,
  not_found,        // "ERROR: can't find file NAME"
  improper_data,    // "ERROR: improper data format in NAME"
  improper_header,  // "ERROR: improper header format in NAME, line N",
                    // only when reading strictly
  cant_write,       // "ERROR: can't write file NAME"
  overflow,         // the lines before a value beyond the double range
};

// The exit status of a record's conversion.
// Example: record_status::cant_write -> status_failure.
[[nodiscard]] int exit_status(record_status status);

// The message of a failure about the file `name` (which success and
// overflow do not have), with ", line N" for a line number above 0, and the
// line feed that ends it.
// Example: improper_header, "RUN1.hdr", 5 ->
// "ERROR: improper header format in RUN1.hdr, line 5\n".
void failure_text(record_status status, std::string_view name, int line_number,
                  std::string& text);

// The message of a base name that names a folder, which a run without -r
// does not convert.
// Example: "data" -> "ERROR: data is a folder: use -r to convert the records
// under it\n".
void folder_text(std::string_view base_name, std::string& text);

// How the library's failure to walk a folder that is not there begins.
constexpr std::string_view cant_find_folder = "ERROR: can't find folder ";
constexpr std::string_view cant_read_folder = "ERROR: can't read folder ";
// How the one notice of a run about a temporary file that stays begins.
constexpr std::string_view leftover_notice = "rec2csv: cannot remove ";
// How the line that names the record of an overflow report in a run of
// several begins.
constexpr std::string_view overflow_in_record =
    "rec2csv: the overflow above is in the record ";
// How the failure to read the list of --files0-from begins.
constexpr std::string_view cant_read_names =
    "rec2csv: can't read the names in ";
constexpr std::string_view names_unflushed =
    "rec2csv: the new names could not all be flushed to disk\n";
constexpr std::string_view overflow_report =
    "\r\nrun-time error M6104: MATH\r\n- floating-point error: overflow\r\n";

// How a warning on the error stream begins.
constexpr std::string_view warning_prefix = "rec2csv: warning: ";

// The warning, without warning_prefix and line feed, about a header that a
// strict reading would refuse, which converts with `values` all the same:
// the header's name, the line, what it holds, and the values taken from
// it, each in the shortest text of 2 to 17 digits that reads back as the
// same double, and 0 for a zero. A text is quoted with a backslash before
// a quote or a backslash, and a control character as \xHH.
// Examples: "a.hdr", line 6 "abc" holding no number, x_step 0 ->
// "a.hdr, line 6: \"abc\" holds no number; x_step is 0";
// "a.hdr", line 7 missing, y_scale 0.5 -> "a.hdr, line 7: missing;
// y_scale is 5.0e-001, read again from line 6".
void header_warning_text(std::string_view header_name,
                         const header_fault& fault, const header_values& values,
                         std::string& text);

// How each ending of a record's conversion is told: the message before the
// file's name (none for success and overflow, whose report is the one
// above), and the exit status.
struct ending {
  record_status status;
  std::string_view message;
  int exit_status;
};

// Every ending, in the order of record_status.
// Example: all_endings()[1] -> {not_found, "ERROR: can't find file ",
// status_failure}.
[[nodiscard]] std::span<const ending> all_endings();

}  // namespace rec2csv
