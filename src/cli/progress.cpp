// The progress line of --progress: its text, when it is drawn, and the
// printing that clears it first.
#include "cli/progress.h"

#include <chrono>
#include <cstddef>
#include <string>
#include <string_view>

#include "os/process.h"

namespace rec2csv {

void progress_text(std::size_t done, std::size_t total, double seconds,
                   std::string& text) {
  text.assign("rec2csv: ")
      .append(std::to_string(done))
      .append("/")
      .append(std::to_string(total))
      .append(" records");
  // Without a finished record or elapsed time there is no rate, and the time left would be divided
  // by zero.
  if (done == 0 || seconds <= 0) return;
  const double rate = static_cast<double>(done) / seconds;
  text.append(", ")
      .append(std::to_string(static_cast<unsigned long long>(rate + 0.5)))
      .append("/s, ");
  // The difference is unsigned, so done must not exceed total. The unrounded rate is used: 8800
  // records left at 300 a second give 29.33, shown as 0:29.
  auto left = static_cast<unsigned long long>(
      static_cast<double>(total - done) / rate + 0.5);
  const unsigned long long hours = left / 3600;
  left %= 3600;
  if (hours > 0) text.append(std::to_string(hours)).append(":");
  const unsigned long long minutes = left / 60;
  const unsigned long long secs = left % 60;
  // Minutes are padded only behind hours: 3725 seconds give "1:02:05", 65 give "1:05".
  if (hours > 0 && minutes < 10) text.push_back('0');
  text.append(std::to_string(minutes)).append(":");
  if (secs < 10) text.push_back('0');
  text.append(std::to_string(secs)).append(" left");
}

void start_progress(bool wanted, progress_line& progress) {
  progress.shown = wanted;
  if (!wanted) return;
  progress.terminal = error_stream_is_terminal();
  // As last starts at the present too, the first line waits a full interval.
  progress.start = progress.last = std::chrono::steady_clock::now();
}

void show_progress(progress_line& progress, std::size_t done, std::size_t total,
                   bool last) {
  if (!progress.shown) return;
  const auto now = std::chrono::steady_clock::now();
  const auto every = progress.terminal ? std::chrono::milliseconds(200)
                                       : std::chrono::milliseconds(5000);
  if (!last && now - progress.last < every) return;
  progress.last = now;
  std::string text;
  progress_text(done, total,
                std::chrono::duration<double>(now - progress.start).count(),
                text);
  std::string line;
  if (progress.terminal) line.push_back('\r');
  line.append(text);
  if (progress.terminal) {
    // The escape sequence erases what a longer earlier text left to the right. The last line ends
    // in a line feed and is not marked as drawn, so later printing leaves it standing.
    line.append(last ? "\033[K\n" : "\033[K");
    progress.drawn = !last;
  } else {
    line.push_back('\n');
  }
  report(report_stream::error, line);
}

void print_clearing(progress_line& progress, report_stream stream,
                    std::string_view text) {
  if (progress.drawn) {
    // The clearing goes to the error stream, where the line stands, even when the text goes to the
    // other one.
    report(report_stream::error, "\r\033[K");
    progress.drawn = false;
  }
  report(stream, text);
}

}  // namespace rec2csv
