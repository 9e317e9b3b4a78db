// The progress line and the tally of a run's records.
#pragma once

#include <chrono>
#include <cstddef>
#include <string>
#include <string_view>

#include "cli/batch.h"
#include "cli/report.h"
#include "convert/convert.h"
#include "convert/parts.h"

namespace rec2csv {

// The progress line of --progress on the error stream: on a terminal one
// line redrawn in place a few times a second, elsewhere a line every five
// seconds, and at the end a last one.
struct progress_line {
  bool shown = false;  // --progress
  bool terminal = false;
  bool drawn = false;  // a line stands in place, to be cleared first
  std::chrono::steady_clock::time_point start, last;
};

// What the run keeps of its records in the order of their names: the
// status, the failed names, and how many are done.
struct batch_tally {
  int status = status_success;
  std::string failed;
  std::size_t done = 0;
  bool reporting = false;  // --report: each record's row goes to `report`
  std::string report;
};

// Counts a record that failed with `outcome` into `tally`, after its own
// messages, in the order of the names: its name among the failed ones, and
// its status where it is the first failure.
void count_failure(const batch_item& item, record_status outcome,
                   std::size_t base_length, std::size_t total,
                   const message_sink& sink, batch_tally& tally);

// The common case, a record converted, is counted at once; where the run
// reports, its row is added from what `report` kept of it.
inline void count_item(const batch_item& item, record_status outcome,
                       std::size_t base_length, std::size_t total,
                       const message_sink& sink, batch_tally& tally,
                       const record_report* report = nullptr) {
  if (tally.reporting && report != nullptr) {
    append_report_row(item.name, exit_status(outcome), *report, tally.report);
  }
  if (outcome == record_status::success) {
    ++tally.done;
    return;
  }
  count_failure(item, outcome, base_length, total, sink, tally);
}

// The command's sink: it prints.
void print(void*, report_stream stream, std::string_view text);

void start_progress(bool wanted, progress_line& progress);

// Draws the line for `done` of `total` records where it is due, or with
// `last` set, the final one.
void show_progress(progress_line& progress, std::size_t done, std::size_t total,
                   bool last);

// The command's sink while a progress line may stand on the terminal: the
// line is cleared before a message, and drawn again with the next record.
void print_clearing(void* context, report_stream stream, std::string_view text);

// Converts one name of a run, with the outputs in `elsewhere` where the run
// has an output directory.
record_status convert_item(const batch_item& item,
                           const record_options& options, output_dir* elsewhere,
                           const message_sink& sink, record_buffers& buffers,
                           record_input& input);

// Writes `bytes`, the names of the failed records each followed by a NUL
// or the run's report, into the file `path`, replaced as a CSV file is;
// false when it cannot be written.
bool write_failed(std::string_view path, std::string_view bytes,
                  named_folders& folders);

// Writes the list of failed names or the report, `bytes`, into the file
// `path` at the end of a run: one that cannot be written is told of and
// fails the run. With `sync`, whether its folder was flushed as well.
bool write_run_file(std::string_view path, std::string_view bytes, bool sync,
                    progress_line& progress, batch_tally& tally);

}  // namespace rec2csv
