#include "convert/parallel.h"

#include <algorithm>
#include <atomic>
#include <vector>

#include "os/process.h"

namespace rec2csv {

namespace {

struct shared_work {
  std::size_t count;
  void (*work)(void*, std::size_t);
  void* context;
  std::atomic<std::size_t> next{0};
};

// One thread's part: the next index not yet taken, until none is left.
void take_indices(void* shared) {
  auto& w = *static_cast<shared_work*>(shared);
  for (;;) {
    const std::size_t i = w.next.fetch_add(1, std::memory_order_relaxed);
    if (i >= w.count) return;
    w.work(w.context, i);
  }
}

}  // namespace

void for_each_index(std::size_t count, unsigned threads,
                    void (*work)(void* context, std::size_t index),
                    void* context) {
  if (count == 0) return;
  const std::size_t wanted =
      std::min<std::size_t>(threads == 0 ? processor_count() : threads, count);
  shared_work shared{count, work, context};
  std::vector<worker_thread*> started;
  started.reserve(wanted - 1);
  for (std::size_t t = 1; t < wanted; ++t) {
    worker_thread* thread = start_thread(take_indices, &shared);
    if (thread == nullptr) break;
    started.push_back(thread);
  }
  take_indices(&shared);
  for (worker_thread* thread : started) join_thread(thread);
}

}  // namespace rec2csv
