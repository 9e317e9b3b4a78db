// The command's run: its command line read, its records handed to the batch
// as one list, and what the batch tells printed and counted.
#include "cli/run.h"

#include <cstddef>
#include <span>
#include <string>
#include <string_view>
#include <utility>

#include "cli/command_line.h"
#include "cli/progress.h"
#include "cli/report.h"
#include "convert/batch.h"
#include "convert/messages.h"
#include "os/file_io.h"
#include "os/process.h"

namespace rec2csv {

namespace {

// What the run keeps of its records in the order of their names: the
// status, the failed names, how many are done, and with --report, each
// record's row.
struct batch_tally {
  int status = status_success;
  std::string failed;
  std::size_t done = 0;
  std::string report;
};

// What the run hears from its batch, and where it prints and counts it.
struct run_hearing {
  bool progress_wanted = false;  // --progress
  progress_line progress;
  batch_tally tally;
  std::size_t total = 0;
  bool reporting = false;
};

void print(void* context, report_stream stream, std::string_view text) {
  print_clearing(static_cast<run_hearing*>(context)->progress, stream, text);
}

// Counts a record that ended with `outcome`, after its own messages, in the
// order of the names: its row where the run reports, its name among the
// failed ones, and its status where it is the first failure.
void count(void* context, const batch_item& item, record_status outcome,
           const record_report* row) {
  auto& heard = *static_cast<run_hearing*>(context);
  batch_tally& tally = heard.tally;
  if (heard.reporting && row != nullptr) {
    append_report_row(item.name, exit_status(outcome), *row, tally.report);
  }
  if (outcome != record_status::success) {
    tally.failed.append(item.name).push_back('\0');
    if (tally.status == status_success) tally.status = exit_status(outcome);
  }
  ++tally.done;
  show_progress(heard.progress, tally.done, heard.total, false);
}

// The progress line starts once the records are known.
void counted(void* context, std::size_t total) {
  auto& heard = *static_cast<run_hearing*>(context);
  heard.total = total;
  start_progress(heard.progress_wanted, heard.progress);
}

void keep_going(void* context) {
  auto& heard = *static_cast<run_hearing*>(context);
  show_progress(heard.progress, heard.tally.done, heard.total, false);
}

// Writes `bytes`, the names of the failed records each followed by a NUL
// or the run's report, into the file `path`, replaced as a CSV file is;
// false when it cannot be written.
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

// Writes the list of failed names or the report, `bytes`, into the file
// `path` at the end of a run: one that cannot be written is told of and
// fails the run. With `sync`, whether its folder was flushed as well.
bool write_run_file(std::string_view path, std::string_view bytes, bool sync,
                    run_hearing& heard) {
  named_folders folders;
  folders.wanted = sync;
  if (!write_failed(path, bytes, folders)) {
    std::string text;
    failure_text(record_status::cant_write, path, 0, text);
    print_clearing(heard.progress, report_stream::output, text);
    if (heard.tally.status == status_success) {
      heard.tally.status = status_failure;
    }
  }
  return !sync || flush_folders(folders);
}

// Converts the records of the run's names as one batch, with the messages,
// statuses and files of the records converted one by one in their order,
// then ends the run: a stop signal taken on threads obeyed, the last
// progress line, the list of failed names and the report written.
int convert_all(const command_line& line) {
  run_hearing heard;
  heard.progress_wanted = line.progress;
  // A report keeps each record's warning, which -q then does not print.
  heard.reporting = !line.report.empty();
  if (heard.reporting) heard.tally.report.assign(report_title);
  batch_options options;
  options.record = {line.plot, line.digits, line.strict,
                    !line.quiet || heard.reporting, line.quiet};
  options.output_dir = line.output_dir;
  // Its folders are made as -r makes them, for a retry of a mirror too.
  options.make_output_dir = line.recursive || !line.root.empty();
  options.sync = line.sync;
  options.reporting = heard.reporting;
  options.threads = line.jobs;
  const batch_outcome ended =
      convert_names(all_names(line.names), line.recursive, line.root, options,
                    {print, count, keep_going, counted, &heard});
  if (ended.stopped_by != 0) end_by_signal(ended.stopped_by);
  show_progress(heard.progress, heard.tally.done, heard.total, true);
  bool flushed = ended.flushed;
  for (const auto& [path, bytes] :
       {std::pair{line.failed, &heard.tally.failed},
        std::pair{line.report, &heard.tally.report}}) {
    if (!path.empty() && !write_run_file(path, *bytes, line.sync, heard)) {
      flushed = false;
    }
  }
  // The new files' data went to disk before their names; --sync waits for
  // the names as well.
  if (line.sync && !flushed) {
    print_clearing(heard.progress, report_stream::error, names_unflushed);
    if (heard.tally.status == status_success)
      heard.tally.status = status_failure;
  }
  return heard.tally.status;
}

}  // namespace

int run(std::span<const char* const> arguments) {
  command_line line = parse_command_line(arguments);
  switch (line.what) {
    case action::help:
      report(report_stream::output, usage_text);
      return status_success;
    case action::version:
      report(report_stream::output, version_text);
      return status_success;
    case action::usage_error: {
      std::string text;
      usage_error_text(line, text);
      report(report_stream::error, text);
      return status_failure;
    }
    case action::convert:
      break;
  }
  // The names read from a list point into it for the whole run.
  // cppcheck-suppress variableScope
  std::string bytes;
  if (!line.files0_from.empty()) {
    const std::string path(line.files0_from);
    if (!read_whole(path.c_str(), bytes)) {
      report(report_stream::error,
             std::string(cant_read_names).append(path).append("\n"));
      return status_failure;
    }
    split_names(bytes, spilled_names(line.names));
  }
  return convert_all(line);
}

}  // namespace rec2csv
