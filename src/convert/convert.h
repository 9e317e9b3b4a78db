// The conversion of one record: from the name that names it to its
// finished files, with its messages said to a sink.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

#include "convert/messages.h"
#include "os/file_io.h"
#include "record/csv.h"
#include "record/header.h"

namespace rec2csv {

// Where a conversion's messages go, each with the stream the command prints
// it on: the command prints them, the library gathers them.
// A failure's message also stores the system's reason for it (an errno
// value, 0 for a failure of the data) where `reason` points.
struct message_sink {
  void (*say)(void* context, report_stream stream, std::string_view text);
  void* context;
  int* reason = nullptr;
};

// What a run's report keeps of one record besides its name and status: the
// messages it printed but warnings, the system's reason for its failure (0
// for none), its first warning without warning_prefix and line feed, and,
// once its header was read, the four values and the header's first lines.
struct record_report {
  std::string message;
  int reason = 0;
  std::string warning;
  bool read = false;
  header_values values;
  header_texts texts{};
};

// What converting records one after another on one thread keeps from one
// to the next: room for the names, the CSV text and the picture, the texts
// of the values, and the folder being read, kept open for the next record
// while they share it.
struct record_buffers {
  std::string name;
  csv_text text;
  // Where an old CSV file's bytes are read to be proven its text.
  char old_text[sizeof csv_text::bytes];
  csv_cache cache;
  std::string svg;
  record_dir dir;
  bool dir_open = false;       // dir is kept open for the next record's folder
  file_identity dir_identity;  // dir's, where a walk's record needed it
};

// What a run asks of each record: a picture as well, the digits of the
// values, whether its header and sample file are read strictly, and
// whether a lenient reading warns.
struct record_options {
  bool plot = false;
  int digits = default_digits;
  bool strict = false;
  bool warn = false;   // a lenient reading warns of what a strict one refuses
  bool quiet = false;  // the warnings go to the run's report alone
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
// failures. Where `listed` is known, the folder opened must be that one,
// else the record is not found.
// Example: "RUN1" with RUN1.hdr and RUN1.dat present -> writes
// RUN1.csv, says nothing, returns success with buffers.text.lines 512.
[[nodiscard]] record_status convert_argument(
    std::string_view typed, const record_options& options, bool write,
    const message_sink& sink, record_buffers& buffers, record_input& input,
    const file_identity& listed = {});

// convert_argument() reading only, with the folder of the record kept open
// in `buffers` for the next record while they share it, until
// close_kept(buffers) lets it go. Where `listed` is known, the folder opened
// must be that one, else the record is not found.
// Example: "examples/RUN1" then "examples/LOGGER" with the same buffers ->
// success twice, the folder examples/ opened once.
[[nodiscard]] record_status read_argument(std::string_view typed,
                                          const record_options& options,
                                          const message_sink& sink,
                                          record_buffers& buffers,
                                          record_input& input,
                                          const file_identity& listed = {});

// Closes the folder that `buffers` kept open from one record to the next.
void close_kept(record_buffers& buffers);

}  // namespace rec2csv
