// A batch on threads (-j): each thread converts the records it takes as a
// batch of its own, flushing its new files together, and the calling thread
// tells what became of each record in the order of the list, so that the
// messages, statuses and files are those of the records converted one by one.
#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <functional>
#include <memory>
#include <mutex>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "convert/internal/batch.h"
#include "convert/internal/read.h"
#include "convert/messages.h"
#include "os/file_io.h"
#include "os/process.h"

namespace rec2csv {

namespace {

// Where a record's outputs land, as a text to tell two records meeting in
// one output: the folder (under the run's output directory, or as typed)
// and the file name, as typed and without the ending of a record's file.
// At most two such texts.
std::size_t output_keys(const batch_item& item, bool elsewhere,
                        std::string (&keys)[2]) {
  const std::string_view name = item.name;
  const std::size_t leaf = leaf_start(name);
  const std::string_view folder =
      elsewhere ? below_root(item) : name.substr(0, leaf);
  keys[0].assign(folder).append(name.substr(leaf));
  const std::size_t n = name.size();
  if (n - leaf >= 4 && is_record_ending(name.substr(n - 4))) {
    keys[1].assign(folder).append(name.substr(leaf, n - leaf - 4));
    return 2;
  }
  return 1;
}

}  // namespace

void find_meetings(std::span<const batch_item> items, bool elsewhere,
                   meetings& found) {
  // Keyed by the texts' hashes: two records that only share a hash wait
  // for each other needlessly, which changes nothing but the time.
  std::unordered_map<std::size_t, std::size_t> last;
  last.reserve(items.size());
  std::string keys[2];
  const std::size_t count = items.size();
  found.after[0].assign(count, meets_none);
  found.after[1].assign(count, meets_none);
  found.awaited.assign(count, false);
  for (std::size_t i = 0; i < count; ++i) {
    if (items[i].kind != batch_item_kind::record) continue;
    const std::size_t n = output_keys(items[i], elsewhere, keys);
    for (std::size_t k = 0; k < n; ++k) {
      const auto [at, fresh] =
          last.try_emplace(std::hash<std::string>{}(keys[k]), i);
      if (!fresh) {
        found.after[k][i] = at->second;
        found.awaited[at->second] = true;
        at->second = i;
      }
    }
  }
}

namespace {

// What a thread keeps of a record for its messages to come out in the
// order of the list: each message with its stream, and how it ended, set
// before `done`.
struct item_outcome {
  std::vector<std::pair<report_stream, std::string>> said;
  record_status status = record_status::success;
  bool reported = false;
  record_report report;  // where the run reports
  std::atomic<bool> done{false};
};

// The shared state of a batch on several threads.
struct batch_threads {
  explicit batch_threads(const thread_batch& whole) : batch(whole) {}
  const thread_batch& batch;
  meetings met;
  std::unique_ptr<item_outcome[]> outcomes;
  std::atomic<std::size_t> next{0};
  std::size_t block = 1;  // records a thread takes at once
  std::size_t files_per_flush = 1;
  bool sync = false;
  std::atomic<bool> stop{false};
  std::atomic<bool> unflushed{false};  // with --sync, a folder failed to flush
  // A thread whose record must wait for an earlier one, and the printing
  // thread waiting for the record it prints next, wait on `record_ended`;
  // a record ending tells it where a later record meets it (`awaited`) or
  // the printer waits for it (`printing`).
  std::mutex turns;
  std::condition_variable record_ended;
  std::atomic<std::size_t> printing{static_cast<std::size_t>(-1)};
};

bool ended(const batch_threads& run, std::size_t i) {
  return i == meets_none || run.outcomes[i].done.load();
}

// A thread's own batch tells of its records into their outcomes: a
// record's messages, then how it ended, one record after another.
struct gathering {
  batch_threads& run;
  std::vector<std::pair<report_stream, std::string>> said;
};

void gather(void* context, report_stream stream, std::string_view text) {
  static_cast<gathering*>(context)->said.emplace_back(stream,
                                                      std::string(text));
}

void gather_ending(void* context, const batch_item& item, record_status status,
                   const record_report* report) {
  auto& g = *static_cast<gathering*>(context);
  batch_threads& run = g.run;
  // The item is one of the batch's own.
  const auto i = static_cast<std::size_t>(&item - run.batch.items.data());
  item_outcome& outcome = run.outcomes[i];
  outcome.said = std::move(g.said);
  g.said.clear();
  outcome.status = status;
  if (report != nullptr) {
    outcome.report = *report;
    outcome.reported = true;
  }
  // The store and the loads are sequentially consistent, so that either a
  // waiter sees the record ended or the record sees the waiter, which looks
  // again while holding `turns`.
  outcome.done.store(true);
  if (run.met.awaited[i] || run.printing.load() == i) {
    run.turns.lock();
    run.turns.unlock();
    run.record_ended.notify_all();
  }
}

void convert_on_thread(void* context) {
  batch_threads& run = *static_cast<batch_threads*>(context);
  gathering g{run, {}};
  thread_batch batch;
  batch.items = run.batch.items;
  batch.options = run.batch.options;
  batch.reporting = run.batch.reporting;
  batch.told_by_record = true;
  batch.files_per_flush = run.files_per_flush;
  batch.hearer = {gather, gather_ending, nullptr, nullptr, &g};
  batch.ties.elsewhere = run.batch.ties.elsewhere;
  batch.ties.listings = run.batch.ties.listings;
  batch.ties.folders.wanted = run.sync;
  std::size_t i = 0;
  std::size_t end = 0;
  for (;; ++i) {
    if (run.stop.load()) break;
    if (i == end) {
      i = run.next.fetch_add(run.block);
      if (i >= run.batch.items.size()) break;
      end = std::min(run.batch.items.size(), i + run.block);
    }
    // Records meeting in one output are rare: the later one waits for the
    // earlier, which a thread has taken already, to end. Every other
    // record runs at once. A thread names its own waiting files before it
    // waits, so that no two threads wait for each other's.
    const auto met = [&] {
      return ended(run, run.met.after[0][i]) && ended(run, run.met.after[1][i]);
    };
    if (!met()) name_waiting_files(batch);
    if (!met()) {
      std::unique_lock<std::mutex> hold(run.turns);
      run.record_ended.wait(hold, met);
    }
    convert_in_batch(batch, i);
  }
  if (!end_thread_batch(batch)) run.unflushed.store(true);
}

}  // namespace

int convert_on_threads(const thread_batch& batch, unsigned threads, bool sync,
                       bool& flushed) {
  const std::size_t total = batch.items.size();
  batch_threads run(batch);
  run.outcomes = std::make_unique<item_outcome[]>(total);
  run.sync = sync;
  find_meetings(batch.items, batch.ties.elsewhere != nullptr, run.met);
  // Each thread takes a few neighbours at once, which mostly share a
  // folder, so that the threads work in different folders more often than
  // in one, where they would queue for its lock; few enough that the
  // messages come soon and the threads end together.
  run.block =
      std::clamp<std::size_t>(total / (std::size_t{8} * threads), 1, 64);
  // The threads share the descriptors that waiting files may take.
  run.files_per_flush = files_per_flush(descriptor_limit() / threads);
  hold_stop_signals_for_threads();
  std::vector<worker_thread*> workers;
  for (unsigned t = 0; t < threads; ++t) {
    worker_thread* worker = start_thread(convert_on_thread, &run);
    if (worker != nullptr) workers.push_back(worker);
  }
  // Where the system gives no thread, the batch converts on its own.
  if (workers.empty()) convert_on_thread(&run);
  const batch_hearer& hearer = batch.hearer;
  bool told = false;
  int stopped_by = 0;
  for (std::size_t i = 0; i < total && stopped_by == 0; ++i) {
    item_outcome& outcome = run.outcomes[i];
    if (!outcome.done.load()) {
      // The wait wakes now and then to look for a stop signal and to keep
      // the caller's progress line going.
      run.printing.store(i);
      std::unique_lock<std::mutex> hold(run.turns);
      while (!outcome.done.load() && stopped_by == 0) {
        run.record_ended.wait_for(hold, std::chrono::milliseconds(50));
        stopped_by = take_stop_signal();
        if (hearer.waiting != nullptr) hearer.waiting(hearer.context);
      }
    }
    if (stopped_by != 0) break;
    for (const auto& [stream, text] : outcome.said) {
      const bool notice = std::string_view(text).starts_with(leftover_notice);
      if (notice && told) continue;
      told = told || notice;
      hearer.say(hearer.context, stream, text);
    }
    outcome.said = {};
    hearer.ended(hearer.context, batch.items[i], outcome.status,
                 outcome.reported ? &outcome.report : nullptr);
    outcome.report = {};
    // The records that are ready are told of without waiting; a stop
    // signal is looked for among them now and then.
    if (i % 64 == 63) stopped_by = take_stop_signal();
  }
  run.stop.store(true);
  for (worker_thread* worker : workers) join_thread(worker);
  flushed = !run.unflushed.load();
  return stopped_by;
}

}  // namespace rec2csv
