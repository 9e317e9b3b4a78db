// The progress line of --progress, and the command's printing beside it.
#pragma once

#include <chrono>
#include <cstddef>
#include <string>
#include <string_view>

#include "os/process.h"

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

// The progress line's text for `done` of `total` records after `seconds`:
// the count, the rate in records a second, and the time left at that rate,
// in minutes and seconds (hours too from one hour on).
// Example: (1200, 10000, 4.0) -> "rec2csv: 1200/10000 records, 300/s,
// 0:29 left"; (0, 5, 0.0) -> "rec2csv: 0/5 records".
void progress_text(std::size_t done, std::size_t total, double seconds,
                   std::string& text);

void start_progress(bool wanted, progress_line& progress);

// Draws the line for `done` of `total` records where it is due, or with
// `last` set, the final one.
void show_progress(progress_line& progress, std::size_t done, std::size_t total,
                   bool last);

// Prints `text` on `stream` while a progress line may stand on the
// terminal: the line is cleared before it, and drawn again with the next
// record.
void print_clearing(progress_line& progress, report_stream stream,
                    std::string_view text);

}  // namespace rec2csv
