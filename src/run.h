// The conversion run: from the command line to the finished CSV files.
#pragma once

#include <cstddef>
#include <span>
#include <string>
#include <string_view>

#include "csv.h"
#include "file_io.h"
#include "header.h"

namespace rec2csv {

constexpr int status_success = 0;
constexpr int status_failure = 1;
constexpr int status_overflow = 132;

// Runs the command line `arguments`, the program's name first. Each base name
// converts its record in turn, exactly as a run with that name alone would:
// reads BASE.hdr and the first 512 bytes of BASE.dat, then creates BASE.csv.
// Every failure prints its message on standard output and gives status_failure;
// a value beyond the double range writes the lines before it, prints the
// overflow report on the error stream and gives status_overflow. No failure
// before the CSV file is opened touches an existing CSV file. The status is
// that of the first record that failed, or status_success. Example: {"rec2csv",
// "RUN1"} with RUN1.hdr and RUN1.dat present -> writes RUN1.csv, prints
// nothing, returns 0.
[[nodiscard]] int run(std::span<const char* const> arguments);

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

// Where a conversion's messages go, each with the stream the command prints
// it on: the command prints them, the library gathers them.
// A run that lets its new files wait for their names is told of each one
// as well: its place among the waiting files and its name as a message
// would give it, the file's own name starting at `leaf`.
struct message_sink {
  void (*say)(void* context, report_stream stream, std::string_view text);
  void* context;
  void (*waits)(void* context, std::size_t index, const std::string& name,
                std::size_t leaf) = nullptr;
};

// What converting records keeps from one record to the next: room for the
// names, the CSV text and the picture, the texts of the values, the
// directory being read, the folder under the run's output directory that
// the last record's outputs went to (with -r and -o), whether the run has
// told of a leftover temporary file yet, the folders that received new
// names, the length of the last record's base name, and where new files
// wait for their names, if they do.
struct record_buffers {
  std::string name;
  csv_text text;
  csv_cache cache;
  std::string svg;
  record_dir dir;
  bool dir_open = false;  // dir is kept open for the next record's folder
  record_dir below;
  std::string below_path;
  bool below_opened = false;
  bool told = false;
  named_folders folders;
  std::size_t base_length = 0;
  new_files* waiting = nullptr;
};

// What a run asks of each record: a picture as well, the digits of the
// values, and whether its header and sample file are read strictly.
struct record_options {
  bool plot = false;
  int digits = default_digits;
  bool strict = false;
};

// A record's inputs as they were read: header_bytes_used bytes of the
// header, or strict_header_bytes when reading strictly.
struct record_input {
  char header[strict_header_bytes];
  std::size_t header_length;
  header_values values;
  sample_block samples;
};

// Converts the record that the argument `typed` names, as a run of the
// command with that argument and `options` does, saying its messages to `sink`;
// with `write` false it only reads the record into `input`, with the same
// failures. Example: "RUN1" with RUN1.hdr and RUN1.dat present -> writes
// RUN1.csv, says nothing, returns success with buffers.text.lines 512.
[[nodiscard]] record_status convert_argument(
    std::string_view typed, const record_options& options, bool write,
    const message_sink& sink, record_buffers& buffers, record_input& input);

}  // namespace rec2csv
