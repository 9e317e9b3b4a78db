// A run's records converted on threads.
#pragma once

#include <atomic>
#include <memory>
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
  std::atomic<bool> done{false};
};

// The shared state of a run on several threads.
struct batch_threads {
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
  std::atomic<bool> stop{false};
  std::atomic<bool> unflushed{false};  // with --sync, a folder failed to flush
  temporary_listings* listings = nullptr;  // the run's listings of its folders
};

bool ended(const batch_threads& run, std::size_t i);

// Converts the names of a run on `threads` threads, printing each record's
// messages once every record before it has printed its own.
int convert_on_threads(batch_threads& run, unsigned threads,
                       progress_line& progress, batch_tally& tally);

}  // namespace rec2csv
