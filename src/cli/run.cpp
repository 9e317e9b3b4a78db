// The command's run: its command line read, then its records converted.
#include "cli/run.h"

#include <algorithm>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "cli/batch.h"
#include "cli/command_line.h"
#include "cli/progress.h"
#include "cli/threads.h"
#include "cli/waiting.h"
#include "convert/convert.h"
#include "convert/messages.h"
#include "os/file_io.h"

namespace rec2csv {

namespace {

// What a run keeps while it converts its names in turn.
struct batch_run {
  std::unique_ptr<output_dir> out;  // with -o
  progress_line progress;
  batch_tally tally;
  std::size_t total = 0;
  message_sink printer{print, nullptr};
  record_options options{};
  bool flushed = true;  // with --sync, every folder flushed so far
  waiting_batch waiting;
  // The descriptors the waiting files may take, as the run's limit allows.
  std::size_t files_per_flush = most_files_per_flush;
  named_folders made;  // with --sync, where -r made the output directory
};

void begin_batch(const command_line& line, std::size_t total, batch_run& run,
                 std::span<const batch_item> items = {}) {
  if (!line.output_dir.empty()) {
    run.out = std::make_unique<output_dir>();
    run.made.wanted = line.sync;
    // Its folders are made as -r makes them, for a retry of a mirror too.
    open_batch_output(line.output_dir, line.recursive || !line.root.empty(),
                      items, *run.out, &run.made);
  }
  start_progress(line.progress, run.progress);
  if (line.progress) run.printer = {print_clearing, &run.progress};
  run.total = total;
  // A report keeps each record's warning, which -q then does not print.
  const bool reporting = !line.report.empty();
  run.options = {line.plot, line.digits, line.strict, !line.quiet || reporting,
                 line.quiet};
  run.tally.reporting = reporting;
  if (reporting) run.tally.report.assign(report_title);
  if (total > 1) run.files_per_flush = files_per_flush(descriptor_limit());
}

// Flushes the waiting files of the run together, then names each and says
// what the records said, in their order, as if each file had been named as
// it was written: a file that cannot be named fails its record there, and
// what the record would have done after it is undone or unsaid.
void name_waiting_files(batch_run& run, record_buffers& buffers) {
  waiting_batch& pending = run.waiting;
  if (pending.records.empty()) return;
  flush_waiting(pending.files);
  std::size_t e = 0;
  for (deferred_record& record : pending.records) {
    bool failed = false;
    for (; e < record.events_end; ++e) {
      const deferred& event = pending.events[e];
      if (event.what == deferred::kind::message) {
        if (!failed)
          run.printer.say(run.printer.context, event.stream, event.text);
        continue;
      }
      if (failed) {
        drop_waiting(pending.files, event.index);
        continue;
      }
      const write_result named =
          name_waiting(pending.files, event.index, &buffers.folders);
      if (!named.leftover.empty()) {
        tell_leftover(event.text, event.leaf, named.leftover, buffers.told,
                      run.printer);
      }
      if (!named.written) {
        const message_sink told{run.printer.say, run.printer.context, nullptr,
                                &record.report.reason};
        static_cast<void>(fail(told, record_status::cant_write, event.text));
        std::string text;
        failure_text(record_status::cant_write, event.text, 0, text);
        text.pop_back();
        record.report.message = text;
        failed = true;
      }
    }
    count_item(record.item, failed ? record_status::cant_write : record.status,
               record.base_length, run.total, run.printer, run.tally,
               &record.report);
    show_progress(run.progress, run.tally.done, run.total, false);
  }
  pending.events.clear();
  pending.records.clear();
  end_waiting(pending.files);
}

void convert_in_turn(const batch_item& item, batch_run& run,
                     record_buffers& buffers, record_input& input) {
  // A lone CSV has no other file to share its flush with, so it is flushed
  // and named at once, its messages said as they come, without keeping its
  // text or its messages for a batch.
  record_report row;
  buffers.report = run.tally.reporting ? &row : nullptr;
  if (run.total == 1 && !run.options.plot) {
    buffers.waiting = nullptr;
    const record_status outcome = convert_item(item, run.options, run.out.get(),
                                               run.printer, buffers, input);
    count_item(item, outcome, buffers.base_length, run.total, run.printer,
               run.tally, &row);
    show_progress(run.progress, run.tally.done, run.total, false);
    return;
  }
  buffers.waiting = &run.waiting.files;
  const record_status outcome =
      convert_item(item, run.options, run.out.get(),
                   {defer_message, &run.waiting, defer_file}, buffers, input);
  run.waiting.records.push_back({item, outcome, buffers.base_length,
                                 run.waiting.events.size(), std::move(row)});
  if (run.waiting.files.files.size() >= run.files_per_flush ||
      run.waiting.records.size() >= records_per_batch) {
    name_waiting_files(run, buffers);
  }
}

// Ends a run: the output directory closed, a stop signal taken on threads
// obeyed, the last progress line and the list of failed names written.
int end_batch_fully(const command_line& line, int stopped_by, batch_run& run) {
  if (run.out && run.out->opened) close_record_dir(run.out->dir);
  if (stopped_by != 0) end_by_signal(stopped_by);
  show_progress(run.progress, run.tally.done, run.total, true);
  for (const auto& [path, bytes] :
       {std::pair{line.failed, &run.tally.failed},
        std::pair{line.report, &run.tally.report}}) {
    if (!path.empty() &&
        !write_run_file(path, *bytes, line.sync, run.progress, run.tally)) {
      run.flushed = false;
    }
  }
  // The new files' data went to disk before their names; --sync waits for
  // the names as well.
  if (line.sync && !flush_folders(run.made)) run.flushed = false;
  if (line.sync && !run.flushed) {
    print_clearing(&run.progress, report_stream::error, names_unflushed);
    if (run.tally.status == status_success) {
      run.tally.status = status_failure;
    }
  }
  return run.tally.status;
}

// A run without an output directory, progress line, list of failures or
// --sync, that no signal stopped, has nothing more to do.
inline int end_batch(const command_line& line, int stopped_by, batch_run& run) {
  if (!run.out && !run.progress.shown && line.failed.empty() &&
      line.report.empty() && !line.sync && stopped_by == 0) {
    return run.tally.status;
  }
  return end_batch_fully(line, stopped_by, run);
}

inline batch_item item_of(const batch_item& item) { return item; }

inline batch_item item_of(std::string_view name) {
  return {name, no_root, batch_item_kind::record};
}

// The listings of the folders that `names` write to, with the records
// counted by folder, where there are enough of them to list their folders;
// records of one folder mostly come together.
template <typename Name>
std::unique_ptr<temporary_listings> listings_for(std::span<const Name> names,
                                                 bool elsewhere) {
  if (names.size() < records_worth_a_listing) return nullptr;
  auto listings = std::make_unique<temporary_listings>();
  std::size_t* last = nullptr;
  std::string_view last_key;
  for (const Name& name : names) {
    const batch_item item = item_of(name);
    if (item.kind != batch_item_kind::record) continue;
    std::string_view below;
    if (item.root != no_root) {
      below = item.name.substr(item.root, leaf_start(item.name) - item.root);
    }
    const std::string_view key = output_folder_key(item.name, elsewhere, below);
    if (last == nullptr || key != last_key) {
      last = &listings->records[key];
      last_key = key;
    }
    ++*last;
  }
  return listings;
}

// Converts `names`, base names or the items of a batch, one after another.
template <typename Name>
void convert_each(std::span<const Name> names, const command_line& line,
                  batch_run& batch, temporary_listings* listings) {
  record_buffers buffers;
  buffers.folders.wanted = line.sync;
  buffers.listings = listings;
  record_input input;
  for (const Name& name : names) {
    convert_in_turn(item_of(name), batch, buffers, input);
  }
  name_waiting_files(batch, buffers);
  close_kept(buffers);
  batch.flushed = !line.sync || flush_folders(buffers.folders);
}

// Converts the names of a run, in turn or on threads, with the messages,
// statuses and files of the names converted one by one in their order.
int convert_batch(const std::vector<batch_item>& items,
                  const command_line& line) {
  batch_run batch;
  begin_batch(line, items.size(), batch, items);
  const unsigned threads = static_cast<unsigned>(std::min<std::size_t>(
      line.jobs == 0 ? processor_count() : line.jobs, items.size()));
  const std::unique_ptr<temporary_listings> listings =
      listings_for(std::span(items), batch.out != nullptr);
  int stopped_by = 0;
  if (threads > 1) {
    batch_threads shared(items, line, batch.options, batch.out.get(),
                         listings.get());
    stopped_by =
        convert_on_threads(shared, threads, batch.progress, batch.tally);
    batch.flushed = !shared.unflushed.load();
  } else {
    convert_each(std::span(items), line, batch, listings.get());
  }
  return end_batch(line, stopped_by, batch);
}

// Converts the base names in turn, as they stand, without a batch's items:
// the common run, of few names.
int convert_names(const command_line& line) {
  batch_run batch;
  const std::span<const std::string_view> names = all_names(line.names);
  begin_batch(line, names.size(), batch);
  convert_each(names, line, batch,
               listings_for(names, batch.out != nullptr).get());
  return end_batch(line, 0, batch);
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
  if (!line.recursive && line.jobs == 1 && line.root.empty()) {
    return convert_names(line);
  }
  std::vector<batch_item> items;
  std::deque<std::string> found;
  for (const std::string_view name : all_names(line.names)) {
    add_name(name, line.recursive, items, found, line.root);
  }
  return convert_batch(items, line);
}

}  // namespace rec2csv
