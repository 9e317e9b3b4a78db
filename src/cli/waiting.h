// A batch of records whose new files wait to be flushed together and named
// in order, with their messages.
#pragma once

#include <algorithm>
#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "cli/batch.h"
#include "convert/convert.h"
#include "os/file_io.h"

namespace rec2csv {

// Records converted in turn whose new files wait for their names, so that
// their data reaches the disk together: what the records said, each
// waiting file with the name a failure to name it reports, in their order,
// and each record with how it ended, for once the files are named.
struct deferred {
  enum class kind { message, file };
  kind what;
  report_stream stream;
  std::string text;   // the message, or the file's name in messages
  std::size_t leaf;   // where the file's own name starts in `text`
  std::size_t index;  // the file's place among the waiting files
};

struct deferred_record {
  batch_item item;
  record_status status;
  std::size_t base_length;
  std::size_t events_end;  // its events end here in waiting_batch::events
  record_report report;    // what the run's report tells of it, if it reports
};

struct waiting_batch {
  new_files files;
  std::vector<deferred> events;
  std::vector<deferred_record> records;
};

// Enough new files, flushed together, that a flush costs little each, and
// few enough that messages come soon and the handles stay few: a waiting
// file holds up to three descriptors (itself, its folder and the file it
// replaces), so a batch takes no more than a third of what the limit
// leaves after a few for the run's own folders and inputs.
constexpr std::size_t most_files_per_flush = 128;

// Example: files_per_flush(1024) -> 128; files_per_flush(64) -> 16;
// files_per_flush(8) -> 1.
[[nodiscard]] inline std::size_t files_per_flush(std::size_t descriptors) {
  constexpr std::size_t kept_for_the_run = 16;
  const std::size_t room =
      descriptors > kept_for_the_run ? descriptors - kept_for_the_run : 0;
  return std::clamp<std::size_t>(room / 3, 1, most_files_per_flush);
}

constexpr std::size_t records_per_batch = 256;

void defer_message(void* context, report_stream stream, std::string_view text);

void defer_file(void* context, std::size_t index, const std::string& name,
                std::size_t leaf);

}  // namespace rec2csv
