// A run's records converted as one batch on one thread: each record
// converted in turn, its new files kept waiting, flushed together with
// those of its neighbours and named in order, and what became of each told
// in the order of the list.
#include "convert/batch.h"

#include <algorithm>
#include <cerrno>
#include <cstddef>
#include <deque>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "convert/internal/batch.h"
#include "convert/internal/outputs.h"
#include "convert/internal/read.h"
#include "convert/internal/record.h"
#include "convert/internal/ties.h"
#include "convert/internal/waiting.h"
#include "convert/messages.h"
#include "os/file_io.h"
#include "os/process.h"

namespace rec2csv {

namespace {

void defer_message(void* context, report_stream stream, std::string_view text) {
  static_cast<waiting_batch*>(context)->events.push_back(
      {deferred::kind::message, stream, std::string(text), 0, 0});
}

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

record_status convert_unreported(const batch_item& item,
                                 const message_sink& sink,
                                 thread_batch& batch) {
  if (item.kind == batch_item_kind::unreadable_folder) {
    std::string text(cant_read_folder);
    text.append(item.name).append("\n");
    sink.say(sink.context, report_stream::output, text);
    return record_status::not_found;
  }
  return convert_typed(item.name, batch.options, true, below_root(item), sink,
                       *batch.buffers, *batch.input, batch.ties, item.folder);
}

// Converts one item of the batch, saying its messages to `sink`, and where
// the batch reports, keeping what its row tells in `row`.
record_status convert_item(const batch_item& item, const message_sink& sink,
                           thread_batch& batch, record_report& row) {
  if (!batch.reporting) {
    batch.ties.report = nullptr;
    return convert_unreported(item, sink, batch);
  }
  row = record_report{};
  batch.ties.report = &row;
  reporting_sink reporting{sink, row, batch.options.quiet};
  const message_sink reported{say_reported, &reporting, &row.reason};
  return convert_unreported(item, reported, batch);
}

// Tells the batch's hearer how the record `index` ended, after its own
// messages: in a batch of several, a record that overflows is named after
// its overflow report.
void tell_ending(const thread_batch& batch, std::size_t index,
                 record_status status, std::size_t base_length,
                 const record_report& row) {
  const batch_item& item = batch.items[index];
  if (status == record_status::overflow && batch.items.size() > 1) {
    std::string line(overflow_in_record);
    line.append(item.name.substr(0, base_length)).append("\n");
    batch.hearer.say(batch.hearer.context, report_stream::error, line);
  }
  batch.hearer.ended(batch.hearer.context, item, status,
                     batch.reporting ? &row : nullptr);
}

}  // namespace

void convert_in_batch(thread_batch& batch, std::size_t index) {
  const batch_item& item = batch.items[index];
  // Each record tells of its own temporary file that stays, where the
  // printing passes on the first such notice alone.
  if (batch.told_by_record) batch.ties.told = false;
  // A lone CSV has no other file to share its flush with, so it is flushed
  // and named at once, its messages said as they come, without keeping its
  // text or its messages for a batch.
  if (batch.at_once) {
    record_report row;
    batch.ties.waiting = nullptr;
    const message_sink sink{batch.hearer.say, batch.hearer.context};
    const record_status outcome = convert_item(item, sink, batch, row);
    tell_ending(batch, index, outcome, batch.ties.base_length, row);
    return;
  }
  waiting_batch& waiting = batch.waiting;
  batch.ties.waiting = &waiting;
  deferred_record& record = waiting.records.emplace_back();
  const record_status outcome =
      convert_item(item, {defer_message, &waiting}, batch, record.report);
  record.index = index;
  record.status = outcome;
  record.base_length = batch.ties.base_length;
  record.events_end = waiting.events.size();
  if (waiting.files.files.size() >= batch.files_per_flush ||
      waiting.records.size() >= records_per_batch) {
    name_waiting_files(batch);
  }
}

void name_waiting_files(thread_batch& batch) {
  waiting_batch& pending = batch.waiting;
  if (pending.records.empty()) return;
  flush_waiting(pending.files);
  const message_sink printer{batch.hearer.say, batch.hearer.context};
  std::size_t e = 0;
  for (deferred_record& record : pending.records) {
    bool failed = false;
    bool told_here = false;
    bool& told = batch.told_by_record ? told_here : batch.ties.told;
    for (; e < record.events_end; ++e) {
      const deferred& event = pending.events[e];
      if (event.what == deferred::kind::message) {
        if (!failed) printer.say(printer.context, event.stream, event.text);
        continue;
      }
      if (failed) {
        drop_waiting(pending.files, event.index);
        continue;
      }
      const write_result named =
          name_waiting(pending.files, event.index, &batch.ties.folders);
      if (!named.leftover.empty()) {
        tell_leftover(event.text, event.leaf, named.leftover, told, printer);
      }
      if (!named.written) {
        const message_sink told_of{printer.say, printer.context,
                                   &record.report.reason};
        // The leftover's notice may have changed errno since the naming.
        errno = named.error;
        static_cast<void>(fail(told_of, record_status::cant_write, event.text));
        std::string text;
        failure_text(record_status::cant_write, event.text, 0, text);
        text.pop_back();
        record.report.message = text;
        failed = true;
      }
    }
    tell_ending(batch, record.index,
                failed ? record_status::cant_write : record.status,
                record.base_length, record.report);
  }
  pending.events.clear();
  pending.records.clear();
  end_waiting(pending.files);
}

bool end_thread_batch(thread_batch& batch) {
  name_waiting_files(batch);
  close_kept(*batch.buffers, batch.ties);
  return !batch.ties.folders.wanted || flush_folders(batch.ties.folders);
}

namespace {

// The listings of the folders that `items` write to, with the records
// counted by folder, where there are enough of them to list their folders;
// records of one folder mostly come together.
std::unique_ptr<temporary_listings> listings_for(
    std::span<const batch_item> items, bool elsewhere) {
  if (items.size() < records_worth_a_listing) return nullptr;
  auto listings = std::make_unique<temporary_listings>();
  std::size_t* last = nullptr;
  std::string_view last_key;
  for (const batch_item& item : items) {
    if (item.kind != batch_item_kind::record) continue;
    const std::string_view key =
        output_folder_key(item.name, elsewhere, below_root(item));
    if (last == nullptr || key != last_key) {
      last = &listings->records[key];
      last_key = key;
    }
    ++*last;
  }
  return listings;
}

}  // namespace

batch_outcome convert_batch(std::span<const batch_item> items,
                            const batch_options& options,
                            const batch_hearer& hearer) {
  batch_outcome outcome;
  std::unique_ptr<output_dir> out;
  named_folders made;  // with --sync, where -r made the output directory
  made.wanted = options.sync;
  if (!options.output_dir.empty()) {
    out = std::make_unique<output_dir>();
    open_output_dir(options.output_dir, false, *out);
    if (!out->opened && options.make_output_dir) {
      // Its folders are made as -r makes them, for a retry of a mirror too,
      // with no more access than the folders it mirrors.
      close_record_dir(out->dir);
      std::vector<std::string_view> mirrored;
      mirrored_folders(items, mirrored);
      open_output_dir(options.output_dir, true, *out, &made, mirrored);
    }
  }
  const std::unique_ptr<temporary_listings> listings =
      listings_for(items, out != nullptr);
  const unsigned threads = static_cast<unsigned>(std::min<std::size_t>(
      options.threads == 0 ? processor_count() : options.threads,
      items.size()));
  thread_batch batch;
  batch.items = items;
  batch.options = options.record;
  batch.reporting = options.reporting;
  batch.hearer = hearer;
  batch.ties.elsewhere = out.get();
  batch.ties.listings = listings.get();
  batch.ties.folders.wanted = options.sync;
  if (threads > 1) {
    outcome.stopped_by =
        convert_on_threads(batch, threads, options.sync, outcome.flushed);
  } else {
    batch.at_once = items.size() == 1 && !options.record.plot;
    if (items.size() > 1) {
      batch.files_per_flush = files_per_flush(descriptor_limit());
    }
    for (std::size_t i = 0; i < items.size(); ++i) convert_in_batch(batch, i);
    outcome.flushed = end_thread_batch(batch);
  }
  if (out && out->opened) close_record_dir(out->dir);
  // The new files' data went to disk before their names; --sync waits for
  // the names of the folders made as well.
  if (options.sync && !flush_folders(made)) outcome.flushed = false;
  return outcome;
}

batch_outcome convert_names(std::span<const std::string_view> names,
                            bool recursive, std::string_view root,
                            const batch_options& options,
                            const batch_hearer& hearer) {
  std::vector<batch_item> items;
  std::deque<std::string> found;  // the names the walk found
  for (const std::string_view name : names) {
    add_name(name, recursive, items, found, root);
  }
  if (hearer.counted != nullptr) hearer.counted(hearer.context, items.size());
  return convert_batch(items, options, hearer);
}

}  // namespace rec2csv
