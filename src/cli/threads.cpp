// A run's records converted on threads (-j), with the messages, statuses
// and files of the records converted one by one in the order of the names.
#include "cli/threads.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "cli/batch.h"
#include "cli/command_line.h"
#include "cli/progress.h"
#include "cli/waiting.h"
#include "convert/convert.h"
#include "convert/messages.h"
#include "os/file_io.h"

namespace rec2csv {

namespace {

void gather(void* context, report_stream stream, std::string_view text) {
  static_cast<item_outcome*>(context)->said.emplace_back(stream,
                                                         std::string(text));
}

// Where a record's outputs land, as a text to tell two records meeting in
// one output: the folder (under the run's output directory, or as typed)
// and the file name, as typed and without the ending of a record's file.
// At most two such texts.
std::size_t output_keys(const batch_item& item, bool elsewhere,
                        std::string (&keys)[2]) {
  const std::string_view name = item.name;
  const std::size_t leaf = leaf_start(name);
  std::string_view folder = name.substr(0, leaf);
  if (elsewhere) {
    folder = item.root == no_root ? std::string_view()
                                  : name.substr(item.root, leaf - item.root);
  }
  keys[0].assign(folder).append(name.substr(leaf));
  const std::size_t n = name.size();
  if (n - leaf >= 4 && is_record_ending(name.substr(n - 4))) {
    keys[1].assign(folder).append(name.substr(leaf, n - leaf - 4));
    return 2;
  }
  return 1;
}

}  // namespace

void find_meetings(batch_threads& run) {
  // Keyed by the texts' hashes: two records that only share a hash wait
  // for each other needlessly, which changes nothing but the time.
  std::unordered_map<std::size_t, std::size_t> last;
  last.reserve(run.items.size());
  std::string keys[2];
  const std::size_t count = run.items.size();
  run.after[0].assign(count, meets_none);
  run.after[1].assign(count, meets_none);
  run.awaited.assign(count, false);
  for (std::size_t i = 0; i < count; ++i) {
    if (run.items[i].kind != batch_item_kind::record) continue;
    const std::size_t n = output_keys(run.items[i], run.elsewhere, keys);
    for (std::size_t k = 0; k < n; ++k) {
      const auto [at, fresh] =
          last.try_emplace(std::hash<std::string>{}(keys[k]), i);
      if (!fresh) {
        run.after[k][i] = at->second;
        run.awaited[at->second] = true;
        at->second = i;
      }
    }
  }
}

bool ended(const batch_threads& run, std::size_t i) {
  return i == meets_none || run.outcomes[i].done.load();
}

namespace {

void convert_on_thread(void* context) {
  batch_threads& shared = *static_cast<batch_threads*>(context);
  record_buffers buffers{};
  buffers.folders.wanted = shared.line.sync;
  buffers.listings = shared.listings;
  record_input input;
  std::size_t i = 0;
  std::size_t end = 0;
  for (;; ++i) {
    if (shared.stop.load()) break;
    if (i == end) {
      i = shared.next.fetch_add(shared.block);
      if (i >= shared.items.size()) break;
      end = std::min(shared.items.size(), i + shared.block);
    }
    // Records meeting in one output are rare: the later one waits for the
    // earlier, which a thread has taken already, to end. Every other
    // record runs at once.
    if (!ended(shared, shared.after[0][i]) ||
        !ended(shared, shared.after[1][i])) {
      std::unique_lock<std::mutex> hold(shared.turns);
      shared.record_ended.wait(hold, [&] {
        return ended(shared, shared.after[0][i]) &&
               ended(shared, shared.after[1][i]);
      });
    }
    item_outcome& outcome = shared.outcomes[i];
    // Each record tells of its own temporary file that stays; the run
    // passes on the first such notice alone.
    buffers.told = false;
    buffers.report = shared.line.report.empty() ? nullptr : &outcome.report;
    outcome.status =
        convert_item(shared.items[i], shared.options, shared.elsewhere,
                     {gather, &outcome}, buffers, input);
    outcome.base_length = buffers.base_length;
    // The store and the loads are sequentially consistent, so that either
    // a waiter sees the record ended or the record sees the waiter, which
    // looks again while holding `turns`.
    outcome.done.store(true);
    if (shared.awaited[i] || shared.printing.load() == i) {
      shared.turns.lock();
      shared.turns.unlock();
      shared.record_ended.notify_all();
    }
  }
  close_kept(buffers);
  // Each thread flushes the folders it gave new names, as a run on one
  // thread does at its end.
  if (shared.line.sync && !flush_folders(buffers.folders)) {
    shared.unflushed.store(true);
  }
}

}  // namespace

// Converts the names of a run on `threads` threads, printing each record's
// messages once every record before it has printed its own.
int convert_on_threads(batch_threads& run, unsigned threads,
                       progress_line& progress, batch_tally& tally) {
  const std::size_t total = run.items.size();
  run.outcomes = std::make_unique<item_outcome[]>(total);
  find_meetings(run);
  // Each thread takes a few neighbours at once, which mostly share a
  // folder, so that the threads work in different folders more often than
  // in one, where they would queue for its lock; few enough that the
  // messages come soon and the threads end together.
  run.block =
      std::clamp<std::size_t>(total / (std::size_t{8} * threads), 1, 64);
  hold_stop_signals_for_threads();
  std::vector<worker_thread*> workers;
  for (unsigned t = 0; t < threads; ++t) {
    worker_thread* worker = start_thread(convert_on_thread, &run);
    if (worker != nullptr) workers.push_back(worker);
  }
  // Where the system gives no thread, the run converts on its own.
  if (workers.empty()) convert_on_thread(&run);
  const message_sink printer{print_clearing, &progress};
  bool told = false;
  int stopped_by = 0;
  for (std::size_t i = 0; i < total && stopped_by == 0; ++i) {
    item_outcome& outcome = run.outcomes[i];
    if (!outcome.done.load()) {
      // The wait wakes now and then to look for a stop signal and to keep
      // the progress line going.
      run.printing.store(i);
      std::unique_lock<std::mutex> hold(run.turns);
      while (!outcome.done.load() && stopped_by == 0) {
        run.record_ended.wait_for(hold, std::chrono::milliseconds(50));
        stopped_by = take_stop_signal();
        show_progress(progress, tally.done, total, false);
      }
    }
    if (stopped_by != 0) break;
    for (const auto& [stream, text] : outcome.said) {
      const bool notice = std::string_view(text).starts_with(leftover_notice);
      if (notice && told) continue;
      told = told || notice;
      printer.say(printer.context, stream, text);
    }
    outcome.said = {};
    count_item(run.items[i], outcome.status, outcome.base_length, total,
               printer, tally, &outcome.report);
    outcome.report = {};
    show_progress(progress, tally.done, total, false);
    // The records that are ready print without waiting; a stop signal is
    // looked for among them now and then.
    if (i % 64 == 63) stopped_by = take_stop_signal();
  }
  run.stop.store(true);
  for (worker_thread* worker : workers) join_thread(worker);
  return stopped_by;
}

}  // namespace rec2csv
