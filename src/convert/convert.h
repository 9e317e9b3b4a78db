// The conversion of one record: from the name that names it to its
// finished files, with its messages said to a sink.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <map>
#include <mutex>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>

#include "convert/messages.h"
#include "os/file_io.h"
#include "os/leftovers.h"
#include "record/csv.h"
#include "record/header.h"

namespace rec2csv {

// Where a conversion's messages go, each with the stream the command prints
// it on: the command prints them, the library gathers them.
// A run that lets its new files wait for their names is told of each one
// as well: its place among the waiting files and its name as a message
// would give it, the file's own name starting at `leaf`.
// A failure's message also stores the system's reason for it (an errno
// value, 0 for a failure of the data) where `reason` points.
struct message_sink {
  void (*say)(void* context, report_stream stream, std::string_view text);
  void* context;
  void (*waits)(void* context, std::size_t index, const std::string& name,
                std::size_t leaf) = nullptr;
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

// The listings of the temporary names in the folders a run's outputs go
// to, shared by its threads: each folder is listed once, for the first
// record that writes there, where enough of the run's records write there
// to pay for reading it (see os/leftovers.h).
struct temporary_listings {
  // The run's records by the folder their outputs go to, as
  // output_folder_key() names it.
  std::unordered_map<std::string_view, std::size_t> records;
  struct folder {
    file_identity identity;
    bool ready = false;  // `names` is complete, under `turn`
    temporary_names names;
  };
  std::mutex turn;                        // threads reach `folders` in turn
  std::condition_variable listed;         // a folder's `names` are ready
  std::map<std::string, folder> folders;  // by the folder's path
};

// Fewer records than this in a folder look for their leftovers themselves.
constexpr std::size_t records_worth_a_listing = 16;

// The text that tells the folder a record's outputs go to in a run: the
// folder `below` under the output directory where the run has one, else the
// folder of the name as typed.
// Example: output_folder_key("data/RUN1", false, "") -> "data/";
// output_folder_key("data/RUN1", true, "") -> "".
[[nodiscard]] inline std::string_view output_folder_key(
    std::string_view typed, bool elsewhere, std::string_view below) {
  return elsewhere ? below : typed.substr(0, leaf_start(typed));
}

// A folder's listing as one thread keeps it while the folder stays open:
// whether the run was asked for it, and what it gave (none where the run
// lists no folders, or not this one).
struct kept_listing {
  bool sought = false;
  const temporary_names* names = nullptr;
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
  // Where an old CSV file's bytes are read to be proven its text.
  char old_text[sizeof csv_text::bytes];
  csv_cache cache;
  std::string svg;
  record_dir dir;
  bool dir_open = false;       // dir is kept open for the next record's folder
  file_identity dir_identity;  // dir's, where a walk's record needed it
  record_dir below;
  std::string below_path;
  bool below_opened = false;
  bool told = false;
  named_folders folders;
  std::size_t base_length = 0;
  new_files* waiting = nullptr;
  // The run's listings of its output folders, if it makes them, and this
  // thread's of the record's directory, of `below` and of the run's output
  // directory.
  temporary_listings* listings = nullptr;
  kept_listing dir_listing;
  kept_listing below_listing;
  kept_listing out_listing;
  record_report* report = nullptr;  // where the run reports the record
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
// failures. Example: "RUN1" with RUN1.hdr and RUN1.dat present -> writes
// RUN1.csv, says nothing, returns success with buffers.text.lines 512.
[[nodiscard]] record_status convert_argument(
    std::string_view typed, const record_options& options, bool write,
    const message_sink& sink, record_buffers& buffers, record_input& input);

}  // namespace rec2csv
