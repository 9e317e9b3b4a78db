#include "convert/parallel.h"

#include <algorithm>
#include <atomic>
#include <vector>

#include "os/process.h"

namespace rec2csv {

namespace {

struct shared_work {
  std::size_t count;
  std::size_t chunk;  // items a thread takes at once
  void (*work)(void*, unsigned, std::size_t);
  void* context;
  std::atomic<std::size_t> next{0};
  std::atomic<unsigned> workers{0};
};

// One thread's part: the next items not yet taken, until none is left.
void take_items(void* shared) {
  auto& w = *static_cast<shared_work*>(shared);
  const unsigned worker = w.workers.fetch_add(1, std::memory_order_relaxed);
  for (;;) {
    const std::size_t first =
        w.next.fetch_add(w.chunk, std::memory_order_relaxed);
    if (first >= w.count) return;
    const std::size_t end = std::min(w.count, first + w.chunk);
    for (std::size_t i = first; i < end; ++i) w.work(w.context, worker, i);
  }
}

}  // namespace

unsigned worker_count(std::size_t count, unsigned threads) {
  const unsigned processors = std::max(1u, processor_count());
  // Each thread keeps buffers of its own: a count far beyond the processors
  // would only wait, and could ask for more memory than a host has.
  const std::size_t most = std::size_t{8} * processors;
  const unsigned wanted = threads == 0 ? processors : threads;
  return static_cast<unsigned>(
      std::max<std::size_t>(1, std::min<std::size_t>({wanted, count, most})));
}

void for_each_index(std::size_t count, unsigned threads,
                    void (*work)(void* context, unsigned worker,
                                 std::size_t index),
                    void* context) {
  if (count == 0) return;
  const unsigned wanted = worker_count(count, threads);
  // Small enough shares that the threads end together, large enough that
  // they seldom meet at the counter.
  const std::size_t chunk =
      std::clamp<std::size_t>(count / (std::size_t{8} * wanted), 1, 32);
  shared_work shared{count, chunk, work, context};
  std::vector<worker_thread*> started;
  started.reserve(wanted - 1);
  for (unsigned t = 1; t < wanted; ++t) {
    worker_thread* thread = start_thread(take_items, &shared);
    if (thread == nullptr) break;
    started.push_back(thread);
  }
  take_items(&shared);
  for (worker_thread* thread : started) join_thread(thread);
}

}  // namespace rec2csv
