// What a run tells as it goes: the progress line, and each record's
// ending counted in the order of the names.
#include "cli/progress.h"

#include <chrono>
#include <cstddef>
#include <string>
#include <string_view>

#include "cli/batch.h"
#include "convert/convert.h"
#include "convert/messages.h"
#include "os/file_io.h"

namespace rec2csv {

// The command's sink: it prints.
void print(void*, report_stream stream, std::string_view text) {
  report(stream, text);
}

namespace {

// Says which record an overflow report was about, in a run of several.
void tell_overflow(std::string_view base_name, const message_sink& sink) {
  std::string line(overflow_in_record);
  line.append(base_name).append("\n");
  sink.say(sink.context, report_stream::error, line);
}

}  // namespace

void start_progress(bool wanted, progress_line& progress) {
  progress.shown = wanted;
  if (!wanted) return;
  progress.terminal = error_stream_is_terminal();
  progress.start = progress.last = std::chrono::steady_clock::now();
}

// Draws the line for `done` of `total` records where it is due, or with
// `last` set, the final one.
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
    line.append(last ? "\033[K\n" : "\033[K");
    progress.drawn = !last;
  } else {
    line.push_back('\n');
  }
  report(report_stream::error, line);
}

// The command's sink while a progress line may stand on the terminal: the
// line is cleared before a message, and drawn again with the next record.
void print_clearing(void* context, report_stream stream,
                    std::string_view text) {
  auto& progress = *static_cast<progress_line*>(context);
  if (progress.drawn) {
    report(report_stream::error, "\r\033[K");
    progress.drawn = false;
  }
  report(stream, text);
}

// Counts a record that failed with `outcome` into `tally`, after its own
// messages, in the order of the names.
void count_failure(const batch_item& item, record_status outcome,
                   std::size_t base_length, std::size_t total,
                   const message_sink& sink, batch_tally& tally) {
  if (outcome == record_status::overflow && total > 1) {
    tell_overflow(std::string_view(item.name).substr(0, base_length), sink);
  }
  tally.failed.append(item.name).push_back('\0');
  if (tally.status == status_success) tally.status = exit_status(outcome);
  ++tally.done;
}

// Converts one name of a run, with the outputs in `elsewhere` where the run
// has an output directory.
record_status convert_item(const batch_item& item,
                           const record_options& options, output_dir* elsewhere,
                           const message_sink& sink, record_buffers& buffers,
                           record_input& input) {
  if (item.kind == batch_item_kind::unreadable_folder) {
    std::string text(cant_read_folder);
    text.append(item.name).append("\n");
    sink.say(sink.context, report_stream::output, text);
    return record_status::not_found;
  }
  std::string_view below;
  if (item.root != no_root) {
    below = std::string_view(item.name).substr(
        item.root, leaf_start(item.name) - item.root);
  }
  return convert_typed(item.name, options, true, elsewhere, below, sink,
                       buffers, input, item.folder);
}

// Writes the names of the failed records, each followed by a NUL, into the
// file `path`; false when it cannot be written.
bool write_failed(std::string_view path, std::string_view names,
                  named_folders& folders) {
  const std::size_t leaf = leaf_start(path);
  record_dir dir;
  const std::string leaf_name(path.substr(leaf));
  const bool written =
      open_record_dir(path.substr(0, leaf), dir) &&
      replace_file(dir, leaf_name.c_str(), names, &folders).written;
  close_record_dir(dir);
  return written;
}

}  // namespace rec2csv
