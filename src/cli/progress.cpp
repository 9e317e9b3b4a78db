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

namespace {

// A record's sink while the run reports: its first warning and its other
// messages are kept for its row, and passed on, its warnings but with -q.
struct reporting_sink {
  const message_sink& sink;
  record_report& report;
  bool quiet;
};

void say_reported(void* context, report_stream stream, std::string_view text) {
  auto& r = *static_cast<reporting_sink*>(context);
  if (text.starts_with(warning_prefix)) {
    if (r.report.warning.empty()) {
      std::string_view warning = text.substr(warning_prefix.size());
      if (warning.ends_with('\n')) warning.remove_suffix(1);
      r.report.warning.assign(warning);
    }
    if (r.quiet) return;
  } else if (!text.starts_with(leftover_notice)) {
    // Each message without the line ends around it.
    std::string_view message = text;
    while (!message.empty() &&
           (message.front() == '\r' || message.front() == '\n')) {
      message.remove_prefix(1);
    }
    while (!message.empty() &&
           (message.back() == '\r' || message.back() == '\n')) {
      message.remove_suffix(1);
    }
    if (!r.report.message.empty()) r.report.message += '\n';
    r.report.message.append(message);
  }
  r.sink.say(r.sink.context, stream, text);
}

void waits_reported(void* context, std::size_t index, const std::string& name,
                    std::size_t leaf) {
  const auto& r = *static_cast<reporting_sink*>(context);
  r.sink.waits(r.sink.context, index, name, leaf);
}

record_status convert_unreported(const batch_item& item,
                                 const record_options& options,
                                 output_dir* elsewhere,
                                 const message_sink& sink,
                                 record_buffers& buffers, record_input& input);

}  // namespace

// Converts one name of a run, with the outputs in `elsewhere` where the run
// has an output directory, and where it reports, what its row tells kept
// in buffers.report.
record_status convert_item(const batch_item& item,
                           const record_options& options, output_dir* elsewhere,
                           const message_sink& sink, record_buffers& buffers,
                           record_input& input) {
  if (buffers.report == nullptr) {
    return convert_unreported(item, options, elsewhere, sink, buffers, input);
  }
  *buffers.report = record_report{};
  reporting_sink reporting{sink, *buffers.report, options.quiet};
  const message_sink reported{say_reported, &reporting,
                              sink.waits == nullptr ? nullptr : waits_reported,
                              &buffers.report->reason};
  return convert_unreported(item, options, elsewhere, reported, buffers, input);
}

namespace {

record_status convert_unreported(const batch_item& item,
                                 const record_options& options,
                                 output_dir* elsewhere,
                                 const message_sink& sink,
                                 record_buffers& buffers, record_input& input) {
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

}  // namespace

// Writes the names of the failed records, each followed by a NUL, into the
// file `path`; false when it cannot be written.
bool write_failed(std::string_view path, std::string_view bytes,
                  named_folders& folders) {
  const std::size_t leaf = leaf_start(path);
  record_dir dir;
  const std::string leaf_name(path.substr(leaf));
  const bool written =
      open_record_dir(path.substr(0, leaf), dir) &&
      replace_file(dir, leaf_name.c_str(), bytes, &folders).written;
  close_record_dir(dir);
  return written;
}

bool write_run_file(std::string_view path, std::string_view bytes, bool sync,
                    progress_line& progress, batch_tally& tally) {
  named_folders folders;
  folders.wanted = sync;
  if (!write_failed(path, bytes, folders)) {
    std::string text;
    failure_text(record_status::cant_write, path, 0, text);
    print_clearing(&progress, report_stream::output, text);
    if (tally.status == status_success) tally.status = status_failure;
  }
  return !sync || flush_folders(folders);
}

}  // namespace rec2csv
