// The library's calls when memory runs out: every allocation of C++ from a
// chosen one on fails, in the calling thread and in those the call starts.
// A call either completes as if nothing had happened or says
// REC2CSV_NO_MEMORY, and in either case leaves the host running, with no
// memory and no descriptor of its own still held.
#include <gtest/gtest.h>

#include <atomic>
#include <cstddef>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <functional>
#include <new>
#include <string>

#include "rec2csv.h"
#include "scratch.h"

namespace {

// Allocations still to succeed before every further one fails; negative
// while nothing is to fail.
std::atomic<long> allowed{-1};
// Whether an allocation failed since the count was last set.
std::atomic<bool> refused{false};
// Blocks held, by this program's operator new, for the check of leaks.
std::atomic<long> live{0};

void* allocate(std::size_t size) {
  long left = allowed.load();
  while (left >= 0) {
    if (left == 0) {
      refused = true;
      return nullptr;
    }
    if (allowed.compare_exchange_weak(left, left - 1)) break;
  }
  void* block = std::malloc(size == 0 ? 1 : size);
  if (block != nullptr) ++live;
  return block;
}

// Kept out of line: g++ 14, seeing free() inlined into operator delete at a
// call whose memory came from operator new, takes the pair for a mismatch.
[[gnu::noinline]] void release(void* block) {
  if (block == nullptr) return;
  --live;
  std::free(block);
}

}  // namespace

// Every form of the global operator new and delete, so that none of the
// library's allocations escape the count. Aligned forms are left to the
// standard library: the library asks for none.
void* operator new(std::size_t size) {
  void* block = allocate(size);
  if (block == nullptr) throw std::bad_alloc();
  return block;
}
void* operator new[](std::size_t size) { return operator new(size); }
void* operator new(std::size_t size, const std::nothrow_t&) noexcept {
  return allocate(size);
}
void* operator new[](std::size_t size, const std::nothrow_t&) noexcept {
  return allocate(size);
}
void operator delete(void* block) noexcept { release(block); }
void operator delete[](void* block) noexcept { release(block); }
void operator delete(void* block, std::size_t) noexcept { release(block); }
void operator delete[](void* block, std::size_t) noexcept { release(block); }
void operator delete(void* block, const std::nothrow_t&) noexcept {
  release(block);
}
void operator delete[](void* block, const std::nothrow_t&) noexcept {
  release(block);
}

namespace {

namespace fs = std::filesystem;

const std::string examples = REC2CSV_EXAMPLES;
using rec2csv_test::scratch;

// The descriptors this process holds, where the system lists them.
long open_descriptors() {
#ifdef __linux__
  long count = 0;
  std::error_code error;
  for (fs::directory_iterator entry("/proc/self/fd", error), end;
       !error && entry != end; entry.increment(error)) {
    ++count;
  }
  return count;
#else
  return 0;
#endif
}

// What a call handed over, in room fixed before it starts, so that the
// caller's side allocates nothing.
struct handed {
  int calls[4] = {};
  int statuses[4] = {};
  double first_y[4] = {};
  char names[4][512] = {};
  std::size_t found = 0;
};

void keep_record(void* context, size_t index, int status,
                 const rec2csv_record* record, const char*) {
  auto& h = *static_cast<handed*>(context);
  ++h.calls[index];
  h.statuses[index] = status;
  h.first_y[index] = status == REC2CSV_OK ? record->y[0] : 0.0;
}

void keep_name(void* context, int, const char* name, size_t length) {
  auto& h = *static_cast<handed*>(context);
  if (h.found < 4 && length < sizeof h.names[0]) {
    std::memcpy(h.names[h.found], name, length + 1);
  }
  ++h.found;
}

// A call of the library, and whether what it handed over is complete and
// right for a status of REC2CSV_OK.
struct memory_case {
  const char* name;
  std::function<int(handed&)> call;
  std::function<bool(const handed&)> complete;
};

const std::string run1 = examples + "/RUN1";
const std::string logger = examples + "/LOGGER";
const char* const bases[] = {run1.c_str(), logger.c_str(), run1.c_str()};

// A copy of the record RUN1 in a folder of the test's own, for the calls
// that write beside it; made once, before any allocation is made to fail.
const std::string& copied_run1() {
  static const std::string base = [] {
    const fs::path folder = scratch("no_memory");
    for (const char* leaf : {"RUN1.hdr", "RUN1.dat"}) {
      fs::copy_file(fs::path(examples) / leaf, folder / leaf);
    }
    return (folder / "RUN1").generic_string();
  }();
  return base;
}

int read_many_on(unsigned threads, handed& h) {
  return rec2csv_read_many(bases, 3, 0, threads, keep_record, &h);
}

bool all_read(const handed& h) {
  for (int i = 0; i < 3; ++i) {
    if (h.calls[i] != 1 || h.statuses[i] != REC2CSV_OK) return false;
  }
  return h.first_y[0] == -0.5 && h.first_y[2] == -0.5;
}

TEST(NoMemory, EveryCallSaysSoOrCompletesAndKeepsNothing) {
  // clang-format off
  const memory_case cases[] = {
      {"read_many on one thread",
       [](handed& h) { return read_many_on(1, h); }, all_read},
      {"read_many on three threads",
       [](handed& h) { return read_many_on(3, h); }, all_read},
      {"read_files",
       [](handed& h) {
         rec2csv_record record;
         char message[REC2CSV_MESSAGE_MAX];
         const int status = rec2csv_read_files(run1.c_str(), &record, message,
                                               sizeof message);
         keep_record(&h, 0, status, &record, message);
         return status;
       },
       [](const handed& h) { return h.calls[0] == 1 && h.first_y[0] == -0.5; }},
      {"convert, into a folder of the test's own",
       [](handed& h) {
         char message[REC2CSV_MESSAGE_MAX];
         std::size_t lines = 0;
         const int status = rec2csv_convert(copied_run1().c_str(), 1, &lines,
                                            message, sizeof message);
         h.calls[0] = static_cast<int>(lines);
         return status;
       },
       [](const handed& h) { return h.calls[0] == 512; }},
      {"files_warning",
       [](handed& h) {
         char warning[REC2CSV_MESSAGE_MAX];
         const int status =
             rec2csv_files_warning(run1.c_str(), warning, sizeof warning);
         h.calls[0] = warning[0] == '\0';
         return status;
       },
       [](const handed& h) { return h.calls[0] == 1; }},
      {"find",
       [](handed& h) {
         char message[REC2CSV_MESSAGE_MAX];
         return rec2csv_find(examples.c_str(), keep_name, &h, message,
                             sizeof message);
       },
       [](const handed& h) {
         return h.found >= 2 &&
                std::string(h.names[0]).starts_with(examples + "/");
       }},
  };
  // clang-format on
  for (const memory_case& c : cases) {
    SCOPED_TRACE(c.name);
    // Once in full first, so that what the library makes once for good (a
    // walk's folders kept, say) is there before the count of blocks held.
    handed first;
    ASSERT_EQ(c.call(first), REC2CSV_OK);
    ASSERT_TRUE(c.complete(first));
    int saying_so = 0;
    for (long allow = 0;; ++allow) {
      ASSERT_LT(allow, 100000) << "the call never completed";
      handed h;
      const long blocks = live;
      const long descriptors = open_descriptors();
      refused = false;
      allowed = allow;
      const int status = c.call(h);
      allowed = -1;
      // Measured before the trace, which takes memory of its own.
      const long blocks_after = live;
      const long descriptors_after = open_descriptors();
      SCOPED_TRACE("failing from allocation " + std::to_string(allow));
      EXPECT_EQ(blocks_after, blocks) << "memory still held after the call";
      EXPECT_EQ(descriptors_after, descriptors) << "a descriptor held";
      if (status == REC2CSV_NO_MEMORY) {
        EXPECT_TRUE(refused) << "no memory said where none was refused";
        ++saying_so;
        continue;
      }
      ASSERT_EQ(status, REC2CSV_OK);
      EXPECT_TRUE(c.complete(h));
      if (!refused) break;
    }
    EXPECT_GT(saying_so, 0) << "no failure reached the call";
  }
  fs::remove_all(fs::path(copied_run1()).parent_path());
}

}  // namespace
