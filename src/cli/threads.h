// A run's records converted on threads.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "cli/batch.h"
#include "cli/command_line.h"
#include "cli/progress.h"
#include "convert/convert.h"
#include "convert/parts.h"

namespace rec2csv {

// What a thread keeps of a record for the messages to come out in the
// order of the names: each message with its stream, and how it ended, set
// before `done`.
struct item_outcome {
  std::vector<std::pair<report_stream, std::string>> said;
  record_status status = record_status::success;
  std::size_t base_length = 0;
  record_report report;  // where the run reports
  std::atomic<bool> done{false};
};

// The shared state of a run on several threads.
struct batch_threads {
  batch_threads(const std::vector<batch_item>& names, const command_line& given,
                const record_options& asked, output_dir* out,
                temporary_listings* folders)
      : items(names),
        line(given),
        options(asked),
        elsewhere(out),
        listings(folders) {}
  const std::vector<batch_item>& items;
  const command_line& line;
  record_options options;
  output_dir* elsewhere;
  // For each record, the earlier ones that may write the same file, which
  // must end before it starts, so that the first of them in the order of
  // the names is the one that writes it.
  std::vector<std::size_t> after[2];
  std::unique_ptr<item_outcome[]> outcomes;
  std::atomic<std::size_t> next{0};
  std::size_t block = 1;  // records a thread takes at once
  std::atomic<bool> stop{false};
  std::atomic<bool> unflushed{false};  // with --sync, a folder failed to flush
  temporary_listings* listings = nullptr;  // the run's listings of its folders
  // A thread whose record must wait for an earlier one, and the printing
  // thread waiting for the record it prints next, wait on `record_ended`;
  // a record ending tells it where a later record meets it (`awaited`) or
  // the printer waits for it (`printing`).
  std::mutex turns;
  std::condition_variable record_ended;
  std::vector<bool> awaited;
  std::atomic<std::size_t> printing{static_cast<std::size_t>(-1)};
};

// The record a record must wait for, by each of its two outputs, or this
// where it meets none.
constexpr std::size_t meets_none = static_cast<std::size_t>(-1);

// Fills run.after[0] and run.after[1] with, for each record, the last
// earlier record of the run whose outputs may land where its own do, by
// the CSV's name as typed (after[0]) or by the name with a record file's
// ending taken off (after[1]), and run.awaited with the records some later
// record waits for. Outputs land in the folder of the name as typed, or
// with -o under the output directory, in the folder below the walked root
// for a walked record and at the top for a record named.
// Example: "R", "R.hdr" and "S" -> after[1] of "R.hdr" is 0, every other
// entry meets_none, and awaited {true, false, false}.
void find_meetings(batch_threads& run);

// Converts the names of a run on `threads` threads, printing each record's
// messages once every record before it has printed its own.
int convert_on_threads(batch_threads& run, unsigned threads,
                       progress_line& progress, batch_tally& tally);

}  // namespace rec2csv
