// Inside convert: the records of one thread whose new files wait to be
// flushed together and named in order, with what they said meanwhile.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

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
  std::size_t index;  // its place in the batch's items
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

// Keeps the new file that waits last in `waiting` as the output `name`,
// whose own name starts at `leaf`, among the events of its record.
inline void defer_file(waiting_batch& waiting, const std::string& name,
                       std::size_t leaf) {
  waiting.events.push_back({deferred::kind::file, report_stream::output, name,
                            leaf, waiting.files.files.size() - 1});
}

}  // namespace rec2csv
