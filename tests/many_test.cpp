// The library's calls on many records: rec2csv_read_many() on threads and
// rec2csv_find() with the walk under it.
#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <mutex>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "capi/reading.h"
#include "convert/parallel.h"
#include "convert/walk.h"
#include "rec2csv.h"
#include "scratch.h"

#ifndef _WIN32
#include <fcntl.h>
#include <pthread.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#endif

namespace {

namespace fs = std::filesystem;

// Set by a macro when the tests are built. The tests below count on RUN1 and LOGGER being in this
// folder and NONE not being there.
const std::string examples = REC2CSV_EXAMPLES;

// What rec2csv_read_many() handed over, by index.
struct handed {
  // Starts at zero for each index, so a record that was skipped shows as 0 and one handed over
  // twice as 2.
  std::vector<int> calls;
  std::vector<int> statuses;
  std::vector<std::string> messages;
  std::vector<rec2csv_record> records;
  // The vectors get their full size here because keep() runs on several threads without a lock:
  // each call writes only the elements of its own index, and nothing may grow meanwhile.
  explicit handed(std::size_t count)
      : calls(count), statuses(count), messages(count), records(count) {}
};

// Copies the record and the message, so the checks after the call do not lean on how long the
// library keeps them. Both pointers are read whatever the status is, so neither may be null, even
// for a failed record.
void keep(void* context, size_t index, int status, const rec2csv_record* record,
          const char* message) {
  auto& h = *static_cast<handed*>(context);
  ++h.calls[index];
  h.statuses[index] = status;
  h.messages[index] = message;
  h.records[index] = *record;
}

using rec2csv_test::scratch;

TEST(ReadMany, ContractExample) {
  const std::string good = examples + "/RUN1";
  const std::string none = examples + "/NONE";
  const char* bases[] = {good.c_str(), none.c_str()};
  auto h = std::make_unique<handed>(2);
  // The call returns OK although the second record fails: a record's failure is told only through
  // its own status and message.
  ASSERT_EQ(rec2csv_read_many(bases, 2, 0, 2, keep, h.get()), REC2CSV_OK);
  EXPECT_EQ(h->calls, (std::vector<int>{1, 1}));
  EXPECT_EQ(h->statuses[0], REC2CSV_OK);
  EXPECT_EQ(h->records[0].y[0], -0.5);
  EXPECT_EQ(h->messages[0], "");
  EXPECT_EQ(h->statuses[1], REC2CSV_NOT_FOUND);
  EXPECT_EQ(h->messages[1], "ERROR: can't find file " + none + ".hdr\n");
}

// Every record as rec2csv_read_files() reads it, strictly or not, however
// many threads read them; failures stay with their own record.
TEST(ReadMany, EachRecordAsReadFilesGivesItOnAnyThreads) {
  const std::string dir = scratch("rec2csv_many_test");
  std::vector<std::string> names;
  for (int i = 0; i < 300; ++i) {
    const std::string base = dir + "/R" + std::to_string(i);
    names.push_back(base);
    // The stream is a temporary, closed at the end of the statement, so the file is complete
    // before it is read. Records 10, 60, 110 and so on get "512 samples", which only the strict
    // reading refuses.
    std::ofstream(base + ".hdr")
        << "R" << i << "\n\n\n"
        << i << "\n0.5\n1e-6\n"
        << (i % 7) * 0.01 + 1e-3
        << (i % 50 == 10 ? "\n512 samples\n128\n" : "\n512\n128\n");
    // Records 1, 31, 61 and so on get no data file. Records 2, 42, 82 and so on get 100 bytes
    // where the header says 512. No index falls in both groups, so each has a single reason to
    // fail.
    if (i % 30 != 1) {
      std::ofstream(base + ".dat", std::ios::binary)
          << std::string(i % 40 == 2 ? 100 : 512, static_cast<char>(i));
    }
  }
  // Replaces the header written in the loop and leaves R3.dat as it is. The 1e306 stands where the
  // other headers have 1e-6 and makes the record overflow.
  std::ofstream(dir + "/R3.hdr") << "a\nb\nc\n0\n0\n1e306\n1\n512\n128\n";
  names.push_back(dir + "/NONE");
  std::vector<const char*> bases;
  // These pointers lead into the strings of names, so names must not change from here on.
  for (const std::string& n : names) bases.push_back(n.c_str());
  for (const int flags : {0, static_cast<int>(REC2CSV_STRICT)}) {
    const auto one = std::make_unique<rec2csv_record>();
    auto alone = std::make_unique<handed>(names.size());
    for (std::size_t i = 0; i < names.size(); ++i) {
      char message[REC2CSV_MESSAGE_MAX];
      alone->statuses[i] =
          flags != 0 ? rec2csv_read_files_strict(bases[i], one.get(), message,
                                                 sizeof message)
                     : rec2csv_read_files(bases[i], one.get(), message,
                                          sizeof message);
      alone->messages[i] = message;
      alone->records[i] = *one;
    }
    // One thread, several, the library's own choice (0), and far more threads than the 301
    // records.
    for (unsigned threads : {1u, 4u, 0u, 1000u}) {
      SCOPED_TRACE(std::to_string(flags) + " " + std::to_string(threads));
      // New for every round, so the counts in calls start from zero again.
      auto h = std::make_unique<handed>(names.size());
      ASSERT_EQ(rec2csv_read_many(bases.data(), bases.size(), flags, threads,
                                  keep, h.get()),
                REC2CSV_OK);
      for (std::size_t i = 0; i < names.size(); ++i) {
        ASSERT_EQ(h->calls[i], 1) << i;
        ASSERT_EQ(h->statuses[i], alone->statuses[i]) << i;
        ASSERT_EQ(h->messages[i], alone->messages[i]) << i;
        // After any other status the contents of the record are not compared; only the status and
        // the message count.
        if (h->statuses[i] == REC2CSV_OK ||
            h->statuses[i] == REC2CSV_OVERFLOW) {
          // Compares bytes rather than values, so a NaN equals itself and zeros of different sign
          // differ.
          ASSERT_EQ(std::memcmp(&h->records[i], &alone->records[i],
                                sizeof(rec2csv_record)),
                    0)
              << i;
        }
      }
    }
    // The table has every kind of ending in it.
    EXPECT_EQ(alone->statuses[0], REC2CSV_OK);
    EXPECT_EQ(alone->statuses[1], REC2CSV_NOT_FOUND);
    EXPECT_EQ(alone->statuses[2], REC2CSV_IMPROPER_DATA);
    EXPECT_EQ(alone->statuses[3], REC2CSV_OVERFLOW);
    EXPECT_EQ(alone->statuses[10],
              flags != 0 ? REC2CSV_IMPROPER_HEADER : REC2CSV_OK);
  }
  fs::remove_all(dir);
}

// The example of read_kept(): records of one folder share its handle.
TEST(ReadMany, RecordsOfOneFolderShareItsHandle) {
  auto buffers = std::make_unique<rec2csv::record_buffers>();
  auto input = std::make_unique<rec2csv::record_input>();
  const auto r = std::make_unique<rec2csv_record>();
  char message[REC2CSV_MESSAGE_MAX];
  ASSERT_EQ(rec2csv::read_kept((examples + "/RUN1").c_str(), false, r.get(),
                               message, sizeof message, *buffers, *input),
            REC2CSV_OK);
  ASSERT_TRUE(buffers->dir_open);
  // Copied before the second read, which works on the same buffers and could replace the folder
  // held there.
  const rec2csv::record_dir first = buffers->dir;
  ASSERT_EQ(rec2csv::read_kept((examples + "/LOGGER").c_str(), false, r.get(),
                               message, sizeof message, *buffers, *input),
            REC2CSV_OK);
  // Both reads fill the same record, so this value shows that LOGGER was really read and RUN1 not
  // left standing.
  EXPECT_EQ(r->x_origin, 3600);
  EXPECT_TRUE(buffers->dir_open);
  EXPECT_EQ(buffers->dir.handle, first.handle);
  EXPECT_EQ(buffers->dir.path, first.path);
  // The reads leave the folder open for the next record, so whoever owns the buffers has to close
  // it at the end.
  rec2csv::close_kept(*buffers);
  EXPECT_FALSE(buffers->dir_open);
}

TEST(ReadMany, Arguments) {
  const char* bases[] = {nullptr};
  auto h = std::make_unique<handed>(1);
  EXPECT_EQ(rec2csv_read_many(bases, 1, 0, 1, nullptr, h.get()),
            REC2CSV_INVALID_ARGUMENT);
  EXPECT_EQ(rec2csv_read_many(nullptr, 1, 0, 1, keep, h.get()),
            REC2CSV_INVALID_ARGUMENT);
  EXPECT_EQ(rec2csv_read_many(bases, 1, REC2CSV_PLOT, 1, keep, h.get()),
            REC2CSV_INVALID_ARGUMENT);
  // The refused calls must fail before anything is handed over. The count of 0 also shows that the
  // null name in bases was not reached.
  EXPECT_EQ(h->calls[0], 0);
  // No records: nothing to hand over.
  EXPECT_EQ(rec2csv_read_many(nullptr, 0, 0, 0, keep, h.get()), REC2CSV_OK);
  EXPECT_EQ(h->calls[0], 0);
  // A null name is that record's failure alone.
  EXPECT_EQ(rec2csv_read_many(bases, 1, 0, 1, keep, h.get()), REC2CSV_OK);
  EXPECT_EQ(h->statuses[0], REC2CSV_INVALID_ARGUMENT);
}

// The example of for_each_index(): each index once, on up to four threads.
// The table of workers is as long as the run asked for may use, so that a
// worker numbered past it is a clash on any number of processors.
struct counting {
  explicit counting(unsigned threads)
      : workers(rec2csv::worker_count(1000, threads)) {}
  std::atomic<int> counter{0};
  std::atomic<int> running{0};
  std::atomic<int> most{0};
  std::atomic<int> clashes{0};
  std::vector<std::atomic<int>> seen = std::vector<std::atomic<int>>(1000);
  std::vector<std::atomic<int>> workers;
};

void count_up(void* context, unsigned worker, std::size_t index) {
  auto& c = *static_cast<counting*>(context);
  // Each worker's number is its own while it runs.
  if (worker >= c.workers.size() || c.workers[worker].exchange(1) != 0) {
    ++c.clashes;
  }
  const int now = ++c.running;
  int most = c.most;
  // Raises the maximum without a lock. With most at 2 and now at 3, the exchange stores 3; if
  // another thread has stored 4 meanwhile, it fails, loads 4 into most, and the loop ends.
  while (now > most && !c.most.compare_exchange_weak(most, now)) {
  }
  ++c.seen[index];
  ++c.counter;
  // Gives other threads a chance to run while this call still counts as running, so that overlaps
  // show up in most and clashes.
  std::this_thread::yield();
  c.workers[worker] = 0;
  --c.running;
}

TEST(ForEachIndex, EachIndexOnceOnAtMostTheThreadsAsked) {
  for (unsigned threads : {1u, 4u, 0u}) {
    counting c(threads);
    rec2csv::for_each_index(1000, threads, count_up, &c);
    EXPECT_EQ(c.counter, 1000);
    EXPECT_EQ(c.clashes, 0);
    for (const auto& s : c.seen) {
      ASSERT_EQ(s, 1);
    }
    if (threads != 0) {
      EXPECT_LE(c.most, static_cast<int>(threads));
    }
  }
  counting none(4);
  rec2csv::for_each_index(0, 4, count_up, &none);
  EXPECT_EQ(none.counter, 0);
  EXPECT_EQ(rec2csv::worker_count(3, 8), 3u);
  EXPECT_EQ(rec2csv::worker_count(0, 8), 1u);
  // One per processor, but never more than the items.
  EXPECT_GE(rec2csv::worker_count(1000000, 0), 1u);
  EXPECT_EQ(rec2csv::worker_count(1, 0), 1u);
}

// A host that asks for far more threads than can start gets its records
// read on as many as help, never its end by a failed allocation.
TEST(ForEachIndex, AThreadCountBeyondWhatCanStartIsCapped) {
  const unsigned processors = rec2csv::worker_count(1000000, 0);
  EXPECT_LE(rec2csv::worker_count(1000000, 100000), 8 * processors);
  EXPECT_GE(rec2csv::worker_count(1000000, 100000), processors);
  EXPECT_EQ(rec2csv::worker_count(1000000, 4294967295u),
            rec2csv::worker_count(1000000, 100000));
  // Each thread keeps a reader: a hundred thousand of them would ask for
  // gigabytes.
  const std::string good = examples + "/RUN1";
  std::vector<const char*> bases(5000, good.c_str());
  auto h = std::make_unique<handed>(bases.size());
  ASSERT_EQ(
      rec2csv_read_many(bases.data(), bases.size(), 0, 100000, keep, h.get()),
      REC2CSV_OK);
  EXPECT_EQ(h->calls, std::vector<int>(bases.size(), 1));
}

struct found_names {
  std::vector<std::pair<int, std::string>> names;
};

void keep_name(void* context, int status, const char* name, size_t length) {
  EXPECT_EQ(name[length], '\0');
  static_cast<found_names*>(context)->names.emplace_back(
      status, std::string(name, length));
}

#ifndef _WIN32
// The walk keeps the folders still to list on the heap: a tree as deep as a
// path can name is walked on a host's thread of 512 KiB of stack, where a
// walk that went a call deeper for each folder would end the host.
TEST(Find, ADeepTreeOnASmallStack) {
  const std::string dir = scratch("rec2csv_find_deep_test");
  // Made a folder at a time under the last one's handle, as a path this
  // long is near the system's limit.
  std::string deepest = dir;
  int at = open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  ASSERT_GE(at, 0);
  while (deepest.size() + 16 < 4000) {
    ASSERT_EQ(mkdirat(at, "a", 0755), 0);
    const int next = openat(at, "a", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    close(at);
    ASSERT_GE(at = next, 0);
    deepest += "/a";
  }
  const int header = openat(at, "R.hdr", O_WRONLY | O_CREAT | O_CLOEXEC, 0644);
  ASSERT_GE(header, 0);
  ASSERT_EQ(write(header, "x\n", 2), 2);
  close(header);
  close(at);
  struct walk {
    std::string folder;
    found_names found;
    int status = -1;
  } w{dir, {}, -1};
  pthread_attr_t attributes;
  ASSERT_EQ(pthread_attr_init(&attributes), 0);
  ASSERT_EQ(pthread_attr_setstacksize(&attributes, 512 * 1024), 0);
  pthread_t thread;
  ASSERT_EQ(pthread_create(
                &thread, &attributes,
                [](void* context) -> void* {
                  auto& v = *static_cast<walk*>(context);
                  v.status = rec2csv_find(v.folder.c_str(), keep_name, &v.found,
                                          nullptr, 0);
                  return nullptr;
                },
                &w),
            0);
  ASSERT_EQ(pthread_join(thread, nullptr), 0);
  pthread_attr_destroy(&attributes);
  EXPECT_EQ(w.status, REC2CSV_OK);
  ASSERT_EQ(w.found.names.size(), 1u);
  EXPECT_EQ(w.found.names[0].second, deepest + "/R");
  std::error_code ignored;
  fs::remove_all(dir, ignored);
}
#endif

TEST(Find, ContractExampleAndTheWalksRules) {
  const std::string dir = scratch("rec2csv_find_test");
  const std::string data = dir + "/data";
  fs::create_directories(data + "/sub/deeper");
  // A folder whose name ends like a header. It must not be reported as a record, just as A.dat and
  // notes.txt must not.
  fs::create_directories(data + "/folder.hdr");
  for (const char* f : {"/B.hdr", "/A.hdr", "/A.dat", "/sub/C.hdr",
                        "/sub/deeper/D.hdr", "/notes.txt", "/a b.hdr"}) {
    std::ofstream(data + f) << "x\n";
  }
  found_names found;
  // Filled beforehand, so the empty text after the call proves that success clears the message.
  char message[200] = "unchanged";
  ASSERT_EQ(
      rec2csv_find(data.c_str(), keep_name, &found, message, sizeof message),
      REC2CSV_OK);
  EXPECT_STREQ(message, "");
  using named = std::vector<std::pair<int, std::string>>;
  // Byte order: capitals before " " ... and a folder's records first.
  EXPECT_EQ(found.names, (named{{REC2CSV_OK, data + "/A"},
                                {REC2CSV_OK, data + "/B"},
                                {REC2CSV_OK, data + "/a b"},
                                {REC2CSV_OK, data + "/sub/C"},
                                {REC2CSV_OK, data + "/sub/deeper/D"}}));
  // A folder named with its separator gives the same names.
  found_names slash;
  ASSERT_EQ(rec2csv_find((data + "/").c_str(), keep_name, &slash, nullptr, 0),
            REC2CSV_OK);
  EXPECT_EQ(slash.names, found.names);
#ifndef _WIN32
  // A link to a folder is walked where it is named, not where it is met.
  fs::create_directory_symlink(data + "/sub", data + "/link");
  fs::create_directory_symlink(data, dir + "/to-data");
  found_names linked;
  ASSERT_EQ(
      rec2csv_find((dir + "/to-data").c_str(), keep_name, &linked, nullptr, 0),
      REC2CSV_OK);
  // The count stays at five: following the link inside the folder would report C and D a second
  // time.
  ASSERT_EQ(linked.names.size(), found.names.size());
  EXPECT_EQ(linked.names[3].second, dir + "/to-data/sub/C");
  // A folder that cannot be listed is named, and the walk goes on; root
  // lists any folder, so as root the walk runs in a child that is nobody.
  fs::permissions(data + "/sub/deeper", fs::perms::none);
  // Others may pass through the scratch folder but not list it, which is enough for the child to
  // reach data after it gives up root.
  fs::permissions(dir, fs::perms::owner_all | fs::perms::group_exec |
                           fs::perms::others_exec);
  const bool as_root = geteuid() == 0;
  // Without root no process is started: child is 0 and this process takes the same branch that the
  // forked child would.
  const pid_t child = as_root ? fork() : 0;
  if (child == 0) {
    found_names unreadable;
    // The group goes first, because after setuid() the process may no longer change it. Five
    // entries are expected: A, B, "a b" and sub/C, then the unreadable folder with a closing slash
    // in place of D.
    const bool walked =
        (!as_root || (setgid(65534) == 0 && setuid(65534) == 0)) &&
        rec2csv_find(data.c_str(), keep_name, &unreadable, nullptr, 0) ==
            REC2CSV_OK &&
        unreadable.names.size() == 5 &&
        unreadable.names.back() ==
            std::pair<int, std::string>{REC2CSV_NOT_FOUND,
                                        data + "/sub/deeper/"} &&
        unreadable.names[3].second == data + "/sub/C";
    // A failed expectation in the child would not reach the parent's test run, so the result
    // travels as the exit status. _exit() also skips the exit handlers copied from the parent.
    if (as_root) _exit(walked ? 0 : 1);
    EXPECT_TRUE(walked);
  } else {
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  }
  // Without these rights remove_all() could not empty the folder when the test does not run as
  // root.
  fs::permissions(data + "/sub/deeper", fs::perms::owner_all);
#endif
  for (const std::string& not_folder : {data + "/A.hdr", dir + "/NONE"}) {
    found_names nothing;
    EXPECT_EQ(rec2csv_find(not_folder.c_str(), keep_name, &nothing, message,
                           sizeof message),
              REC2CSV_NOT_FOUND);
    EXPECT_EQ(message, "ERROR: can't find folder " + not_folder + "\n");
    EXPECT_TRUE(nothing.names.empty());
  }
  EXPECT_EQ(rec2csv_find(nullptr, keep_name, &found, nullptr, 0),
            REC2CSV_INVALID_ARGUMENT);
  EXPECT_EQ(rec2csv_find(data.c_str(), nullptr, nullptr, nullptr, 0),
            REC2CSV_INVALID_ARGUMENT);
  fs::remove_all(dir);
}

// The names find() hands back are read in the folders it listed: a folder
// put in one's place since, by rename or made anew, is not found, the
// others read on, and a later find() of the tree lists the new folder.
TEST(Find, ItsNamesAreReadOnlyInTheFoldersItListed) {
  const std::string dir = scratch("rec2csv_find_listed");
  const std::string data = dir + "/data";
  fs::create_directories(data + "/sub");
  fs::create_directories(dir + "/other");
  for (const std::string& base :
       {data + "/A", data + "/sub/C", dir + "/other/C"}) {
    fs::copy_file(examples + "/RUN1.hdr", base + ".hdr");
    fs::copy_file(examples + "/RUN1.dat", base + ".dat");
  }
  found_names found;
  ASSERT_EQ(rec2csv_find(data.c_str(), keep_name, &found, nullptr, 0),
            REC2CSV_OK);
  ASSERT_EQ(found.names.size(), 2u);
  const std::string a = found.names[0].second, c = found.names[1].second;
  const char* bases[] = {a.c_str(), c.c_str()};
  handed before(2);
  ASSERT_EQ(rec2csv_read_many(bases, 2, 0, 1, keep, &before), REC2CSV_OK);
  EXPECT_EQ(before.statuses, (std::vector<int>{REC2CSV_OK, REC2CSV_OK}));
  fs::rename(data + "/sub", dir + "/gone");
  fs::rename(dir + "/other", data + "/sub");
  handed after(2);
  ASSERT_EQ(rec2csv_read_many(bases, 2, 0, 2, keep, &after), REC2CSV_OK);
  EXPECT_EQ(after.statuses, (std::vector<int>{REC2CSV_OK, REC2CSV_NOT_FOUND}));
  EXPECT_EQ(after.messages[1], "ERROR: can't find file " + c + ".hdr\n");
  rec2csv_record record;
  char message[REC2CSV_MESSAGE_MAX];
  EXPECT_EQ(rec2csv_read_files(bases[1], &record, message, sizeof message),
            REC2CSV_NOT_FOUND);
  // Nor is anything written into the folder put in its place.
  EXPECT_EQ(rec2csv_convert(bases[1], 0, nullptr, message, sizeof message),
            REC2CSV_NOT_FOUND);
  EXPECT_FALSE(fs::exists(data + "/sub/C.csv"));
  found_names again;
  ASSERT_EQ(rec2csv_find(data.c_str(), keep_name, &again, nullptr, 0),
            REC2CSV_OK);
  EXPECT_EQ(again.names, found.names);
  handed anew(2);
  ASSERT_EQ(rec2csv_read_many(bases, 2, 0, 2, keep, &anew), REC2CSV_OK);
  EXPECT_EQ(anew.statuses, (std::vector<int>{REC2CSV_OK, REC2CSV_OK}));
  fs::remove_all(dir);
}

}  // namespace
