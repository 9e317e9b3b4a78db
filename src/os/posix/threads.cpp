// The threads of a run that converts on several (-j).
#include <pthread.h>
#include <sched.h>
#include <sys/resource.h>
#include <unistd.h>

#include <cstddef>
#include <new>

#include "os/process.h"

namespace rec2csv {

struct worker_thread {
  pthread_t id;
  void (*body)(void*);
  void* context;
};

namespace {

void* thread_start(void* thread) {
  auto* self = static_cast<worker_thread*>(thread);
  self->body(self->context);
  return nullptr;
}

}  // namespace

worker_thread* start_thread(void (*body)(void*), void* context) {
  // Where even its record cannot be had, the thread is refused as where
  // the system refuses it: the work runs on fewer threads.
  // cppcheck reads the placement of std::nothrow as a value left unused.
  // cppcheck-suppress unreadVariable
  auto* thread = new (std::nothrow) worker_thread{{}, body, context};
  if (thread == nullptr) return nullptr;
  if (pthread_create(&thread->id, nullptr, thread_start, thread) != 0) {
    delete thread;
    return nullptr;
  }
  return thread;
}

void join_thread(worker_thread* thread) {
  pthread_join(thread->id, nullptr);
  delete thread;
}

std::size_t descriptor_limit() {
  rlimit limit;
  if (getrlimit(RLIMIT_NOFILE, &limit) != 0 ||
      limit.rlim_cur == RLIM_INFINITY) {
    return 1u << 20;
  }
  return static_cast<std::size_t>(limit.rlim_cur);
}

unsigned processor_count() {
#if defined(__linux__)
  // The processors this process may run on, which a container or taskset
  // may make fewer than the machine's.
  cpu_set_t set;
  return sched_getaffinity(0, sizeof set, &set) == 0 && CPU_COUNT(&set) > 0
             ? static_cast<unsigned>(CPU_COUNT(&set))
             : 1u;
#else
  const long online = sysconf(_SC_NPROCESSORS_ONLN);
  return online > 0 ? static_cast<unsigned>(online) : 1u;
#endif
}

}  // namespace rec2csv
