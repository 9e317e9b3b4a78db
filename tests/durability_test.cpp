// What a run does to an existing CSV file: replaced whole or left whole,
// whatever ends the run, with its permission bits, through the links its
// user owns and never through another's, and without a temporary file left.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <iterator>
#include <random>
#include <string>
#include <vector>

#include "e2e.h"
#include "os/file_io.h"
#include "os/handle.h"
#include "os/leftovers.h"

namespace rec2csv_test {
namespace {

namespace fs = std::filesystem;

const std::string header = example_header();
const std::string samples = example_samples();
const std::string expected = golden("RUN1.csv");
const std::string old_csv = repeated("an earlier line\n", 2000);
const std::string cant_write_csv = cant_write("RUN1.csv");

run_options arguments(const std::string& base) {
  run_options options;
  options.args = {base};
  return options;
}

run_options with_umask(int mask) {
  run_options options;
  options.umask = mask;
  return options;
}

TEST(Durability, AnExistingCsvIsReplacedWholeOrKept) {
  // clang-format off
  const run_case cases[] = {
      {"permission bits are kept", record("RUN1", {{"RUN1.csv", old_csv,
                                                 file_kind::regular, 0640}}),
       {"RUN1"}, "", "", 0,
       {{"RUN1.csv", expected, file_kind::regular, 0640}}, {},
       "Windows files have no permission bits"},
      {"a new CSV takes its bits from the umask",
       record("RUN1"), {"RUN1"}, "", "", 0,
       {{"RUN1.csv", expected, file_kind::regular, 0640}}, with_umask(027),
       "Windows files have no permission bits"},
      {"a new CSV under the umask 0 is for everyone to write",
       record("RUN1"), {"RUN1"}, "", "", 0,
       {{"RUN1.csv", expected, file_kind::regular, 0666}}, with_umask(0),
       "Windows files have no permission bits"},
      {"an own link: its target is replaced, the link stays",
       record("RUN1", {{"out/target.csv", old_csv},
                    {"RUN1.csv", "out/target.csv", file_kind::symlink}}),
       {"RUN1"}, "", "", 0, {{"out/target.csv", expected}}, {},
       "wine renames a POSIX symbolic link itself"},
      {"an own link that leads nowhere: its target is made",
       record("RUN1", {{"out", "", file_kind::directory},
                    {"RUN1.csv", "out/new.csv", file_kind::symlink}}),
       {"RUN1"}, "", "", 0, {{"out/new.csv", expected}}, {},
       "wine renames a POSIX symbolic link itself"},
      {"an own link to /dev/null takes the bytes",
       record("RUN1", {{"RUN1.csv", "/dev/null", file_kind::symlink}}),
       {"RUN1"}, "", "", 0, {}, {}, "/dev/null has no Windows counterpart"},
      {"a FIFO without a reader fails at once",
       record("RUN1", {{"RUN1.csv", "", file_kind::fifo}}),
       {"RUN1"}, cant_write_csv, "", 1, {}, {}, "a FIFO has no Windows counterpart"},
      {"a FIFO whose reader goes away fails with the message",
       record("RUN1", {{"RUN1.csv", "", file_kind::fifo_brief_reader}}),
       {"RUN1"}, cant_write_csv, "", 1, {}, {}, "a FIFO has no Windows counterpart"},
      {"a name too long for .LEAF.rec2csv-new: replaced whole, a second "
       "name keeps the old file",
       record(std::string(245, 'n'), {{std::string(245, 'n') + ".csv",
                                       old_csv},
                                      {"other.csv", std::string(245, 'n') +
                                       ".csv", file_kind::hard_link}}),
       {std::string(245, 'n')}, "", "", 0,
       {{std::string(245, 'n') + ".csv", expected}}, {},
       "Windows names are limited otherwise"},
      {"the longest name a CSV can have: replaced whole",
       record(std::string(251, 'n'), {{std::string(251, 'n') + ".csv",
                                       old_csv},
                                      {"other.csv", std::string(251, 'n') +
                                       ".csv", file_kind::hard_link}}),
       {std::string(251, 'n')}, "", "", 0,
       {{std::string(251, 'n') + ".csv", expected}}, {},
       "Windows names are limited otherwise"},
      {"a failed record leaves the CSV whole",
       {{"RUN1.hdr", header}, {"RUN1.dat", samples.substr(0, 100)},
        {"RUN1.csv", old_csv}},
       {"RUN1"}, "ERROR: improper data format in RUN1.dat\n", "", 1, {}},
  };
  // clang-format on
  for (const run_case& c : cases) check(c);
}

// A run killed at the wrong moment can leave a temporary name beside an
// output; whichever way the next run on the record goes, it takes it away,
// and the picture's too when it draws none.
TEST(Durability, EveryRunTakesTheCallersLeftovers) {
  const std::string picture = documentation("RUN1.svg");
  const file_spec csv_left{".RUN1.csv.rec2csv-new", "partial"};
  const file_spec svg_left{".RUN1.svg.rec2csv-new", "<svg"};
  const file_spec csv_gone{".RUN1.csv.rec2csv-new", "", file_kind::missing};
  const file_spec svg_gone{".RUN1.svg.rec2csv-new", "", file_kind::missing};
  const char* const windows = "a Windows run's temporary name is its own";
  // clang-format off
  const run_case cases[] = {
      {"an unchanged rerun", record("RUN1", {{"RUN1.csv", expected}, csv_left}),
       {"RUN1"}, "", "", 0, {csv_gone}, {}, windows},
      {"a changed rerun", record("RUN1", {{"RUN1.csv", old_csv}, csv_left}),
       {"RUN1"}, "", "", 0, {{"RUN1.csv", expected}, csv_gone}, {}, windows},
      {"a first conversion", record("RUN1", {csv_left}),
       {"RUN1"}, "", "", 0, {{"RUN1.csv", expected}, csv_gone}, {}, windows},
      {"without --plot, the picture's leftover too", record("RUN1", {svg_left}),
       {"RUN1"}, "", "", 0, {{"RUN1.csv", expected}, svg_gone}, {}, windows},
      {"with --plot, both",
       record("RUN1", {{"RUN1.svg", "old"}, csv_left, svg_left}),
       {"--plot", "RUN1"}, "", "", 0,
       {{"RUN1.csv", expected}, {"RUN1.svg", picture}, csv_gone, svg_gone},
       {}, windows},
      {"in a directory of the path",
       record("sub/RUN1", {{"sub/.RUN1.csv.rec2csv-new", "partial"}}),
       {"sub/RUN1"}, "", "", 0,
       {{"sub/RUN1.csv", expected},
        {"sub/.RUN1.csv.rec2csv-new", "", file_kind::missing}}, {}, windows},
      {"another name of the same pattern is not the run's",
       record("RUN1", {{".RUN1.csv.rec2csv-old", "mine"}}),
       {"RUN1"}, "", "", 0, {{"RUN1.csv", expected}}, {}, windows},
  };
  // clang-format on
  for (const run_case& c : cases) check(c);
}

// A run of many records lists each folder it writes to once and looks for
// leftovers only at the temporary names the listing found: the caller's
// are still all taken away, beside CSVs converted, unchanged and long, and
// beside the pictures a run draws or does not, while a name with a further
// suffix or of another pattern stays; one by one, over a folder, on
// threads, from a list of names and into an output directory alike.
TEST(Durability, RunsOfManyRecordsTakeTheCallersLeftovers) {
  const std::string picture = documentation("RUN1.svg");
  const std::string long_base(240, 'n');
  char stem[rec2csv::temporary_room];
  const std::string long_left(
      stem, rec2csv::temporary_stem(long_base + ".csv", stem));
  const char* const windows = "a Windows run's temporary name is its own";
  struct way {
    const char* name;
    std::vector<std::string> args;
    std::string out;  // the folder the outputs go to
    bool plot = false;
  };
  std::vector<std::string> one_by_one;
  std::string list;
  for (int i = 1; i <= 24; ++i) {
    std::string base("d/R");
    base += std::to_string(100 + i);
    one_by_one.push_back(base);
    list += base + '\0';
  }
  one_by_one.push_back("d/" + long_base);
  list += "d/" + long_base;
  const way ways[] = {
      {"one by one", one_by_one, "d/"},
      {"over the folder", {"-r", "d"}, "d/"},
      {"over the folder, with pictures", {"--plot", "-r", "d"}, "d/", true},
      {"on threads", {"-r", "-j", "4", "d"}, "d/"},
      {"from a list", {"--files0-from=list"}, "d/"},
      {"into an output directory", {"-r", "-o", "out", "d"}, "out/"},
  };
  for (const way& w : ways) {
    run_case c{w.name, {{"list", list}, {"out", "", file_kind::directory}},
               w.args, "",
               "",     0,
               {},     {},
               windows};
    for (int i = 1; i <= 24; ++i) {
      std::string base("R");
      base += std::to_string(100 + i);
      const std::vector<file_spec> files = record("d/" + base);
      c.files.insert(c.files.end(), files.begin(), files.end());
      // Every third CSV is there unchanged already.
      if (i % 3 == 0) {
        c.files.push_back({w.out + base + ".csv", expected});
      } else {
        c.changed.push_back({w.out + base + ".csv", expected});
      }
      if (w.plot) c.changed.push_back({w.out + base + ".svg", picture});
    }
    const std::vector<file_spec> long_record = record("d/" + long_base);
    c.files.insert(c.files.end(), long_record.begin(), long_record.end());
    c.changed.push_back({w.out + long_base + ".csv", expected});
    if (w.plot) c.changed.push_back({w.out + long_base + ".svg", picture});
    const std::string left[] = {
        ".R101.csv.rec2csv-new", ".R103.csv.rec2csv-new",
        ".R105.svg.rec2csv-new", ".R106.svg.rec2csv-new",
        ".R124.csv.rec2csv-new", long_left};
    for (const std::string& name : left) {
      c.files.push_back({w.out + name, "partial"});
      c.changed.push_back({w.out + name, "", file_kind::missing});
    }
    c.files.push_back({w.out + ".R107.csv.rec2csv-new-abcdef", "another's"});
    c.files.push_back({w.out + ".R108.csv.rec2csv-old", "mine"});
    check(c);
  }
}

// A temporary name that another run holds locked, as it does while it
// writes the file, is that run's, which a run of many records leaves alone
// as one of a single record does, whether its record is converted anew or
// found unchanged.
TEST(Durability, RunsOfManyRecordsLeaveAnotherRunsFileBeingWritten) {
  if (target_is_windows()) {
    GTEST_SKIP() << "a Windows run's temporary name is its own";
  }
  for (const bool unchanged : {false, true}) {
    SCOPED_TRACE(unchanged ? "found unchanged" : "converted anew");
    const temp_dir dir;
    run_options options;
    for (int i = 1; i <= 24; ++i) {
      std::string base("R");
      base += std::to_string(100 + i);
      lay_out(dir.path, record(base));
      if (unchanged) lay_out(dir.path, {{base + ".csv", expected}});
      options.args.push_back(base);
    }
    lay_out(dir.path, {{".R103.csv.rec2csv-new", "being written"},
                       {".R104.csv.rec2csv-new", "partial"}});
    const std::string held = dir.path + "/.R103.csv.rec2csv-new";
    // A run writing the file holds flock() and a write lock of its open
    // file on it.
    const int fd = open(held.c_str(), O_RDWR | O_CLOEXEC);
    ASSERT_GE(fd, 0);
    struct flock writing = {};
    writing.l_type = F_WRLCK;
    writing.l_whence = SEEK_SET;
    ASSERT_EQ(fcntl(fd, F_OFD_SETLK, &writing), 0);
    ASSERT_EQ(flock(fd, LOCK_EX), 0);
    const run_result r = run_rec2csv(dir.path, options);
    close(fd);
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.err, "");
    EXPECT_TRUE(read_file(dir.path + "/R103.csv") == expected);
    EXPECT_EQ(read_file(held), "being written");
    EXPECT_EQ(state_of(dir.path + "/.R104.csv.rec2csv-new").kind,
              file_kind::missing);
  }
}

// Where the directory takes no new file, the CSV is written in place only
// where that cannot lose it: one name, and room and limit for the whole.
TEST(Durability, InPlaceOnlyWhereNothingCanBeLost) {
  if (geteuid() == 0 && target_is_windows()) {
    GTEST_SKIP() << "wine, run by root here, is bound by no permission";
  }
  const run_options bound = bound_by_permissions();
  run_options limit_4096 = bound;
  limit_4096.file_size_limit = 4096;
  const file_spec read_only{"ro", "", file_kind::unwritable_directory};
  // clang-format off
  const run_case cases[] = {
      {"a CSV with a second name is refused, both keep the old file",
       {{"ro/RUN1.hdr", header}, {"ro/RUN1.dat", samples},
        {"ro/RUN1.csv", old_csv}, {"second.csv", "ro/RUN1.csv",
                                   file_kind::hard_link}, read_only},
       {"ro/RUN1"}, cant_write("ro/RUN1.csv"), "", 1, {}, bound,
       "Windows directories take no such permissions"},
      {"a size limit below the new text: refused before a byte",
       {{"ro/RUN1.hdr", header}, {"ro/RUN1.dat", samples},
        {"ro/RUN1.csv", repeated("x\n", 100)}, read_only},
       {"ro/RUN1"}, cant_write("ro/RUN1.csv"), "", 1, {}, limit_4096,
       "a file-size limit ends wine itself"},
      {"one name and room: written in place",
       {{"ro/RUN1.hdr", header}, {"ro/RUN1.dat", samples},
        {"ro/RUN1.csv", old_csv}, read_only},
       {"ro/RUN1"}, "", "", 0, {{"ro/RUN1.csv", expected}}, bound,
       "Windows directories take no such permissions"},
  };
  // clang-format on
  for (const run_case& c : cases) check(c);
}

// The replacement is a new file put in place by rename; a hard link to the
// old one keeps the old bytes.
TEST(Durability, TheNewFileIsANewInodeAndAHardLinkKeepsTheOld) {
  const temp_dir dir;
  lay_out(dir.path, record("RUN1", {{"RUN1.csv", old_csv}}));
  const std::string csv = dir.path + "/RUN1.csv";
  const std::string other = dir.path + "/other.csv";
  ASSERT_EQ(link(csv.c_str(), other.c_str()), 0);
  const file_state before = state_of(csv);
  const run_result result = run_rec2csv(dir.path, arguments("RUN1"));
  EXPECT_EQ(result.status, 0);
  EXPECT_NE(state_of(csv).inode, before.inode);
  EXPECT_EQ(state_of(csv).bytes, expected);
  EXPECT_EQ(state_of(other).bytes, old_csv);
}

// Hard links to a file of the caller's, planted at the names the Windows
// build once gave its temporary file (ending in the process number, which
// wine gives out in steps of four from 32), are never written through:
// every run's temporary file is created new, so each keeps its target's
// bytes, whether the CSV is new or replaced.
TEST(Durability, ALinkAtATemporaryNameIsNeverWrittenThrough) {
  for (const bool replaced : {false, true}) {
    SCOPED_TRACE(replaced ? "a replacement" : "a first conversion");
    std::vector<file_spec> files = record("RUN1", {{"secret.txt", old_csv}});
    if (replaced) files.push_back({"RUN1.csv", "an earlier text\n"});
    for (int pid = 32; pid < 4096; pid += 4) {
      files.push_back({"RUN1.csv.rec2csv-" + std::to_string(pid), "secret.txt",
                       file_kind::hard_link});
    }
    const run_case c{"links at the temporary names", files, {"RUN1"}, "", "", 0,
                     {{"RUN1.csv", expected}}};
    check(c);
  }
}

// An unchanged record keeps its file, inode and all, and gets the time of
// now, as a rewrite would give it.
TEST(Durability, AnUnchangedCsvKeepsItsInodeAndGetsANewTime) {
  const temp_dir dir;
  lay_out(dir.path, record("RUN1", {{"RUN1.csv", expected}}));
  const std::string csv = dir.path + "/RUN1.csv";
  const fs::file_time_type long_ago =
      fs::last_write_time(csv) - std::chrono::hours(24 * 365);
  fs::last_write_time(csv, long_ago);
  const file_state before = state_of(csv);
  const run_result result = run_rec2csv(dir.path, arguments("RUN1"));
  EXPECT_EQ(result.status, 0);
  EXPECT_EQ(state_of(csv).inode, before.inode);
  EXPECT_EQ(state_of(csv).bytes, expected);
  EXPECT_GT(fs::last_write_time(csv), long_ago + std::chrono::hours(24));
}

TEST(Durability, ALinkOwnedBySomeoneElseIsRefused) {
  if (geteuid() != 0) GTEST_SKIP() << "only root can plant another's link";
  if (target_is_windows()) {
    GTEST_SKIP() << "Windows has no owners of symbolic links to refuse";
  }
  // clang-format off
  const run_case cases[] = {
      {"a foreign link to a file: refused, the file untouched",
       record("RUN1", {{"victim.txt", "precious\n"},
                    {"RUN1.csv", "victim.txt", file_kind::foreign_symlink}}),
       {"RUN1"}, cant_write_csv, "", 1, {}},
      {"a foreign link to nowhere: refused, nothing made",
       record("RUN1", {{"RUN1.csv", "made.txt", file_kind::foreign_symlink}}),
       {"RUN1"}, cant_write_csv, "", 1, {{"made.txt", "", file_kind::missing}}},
  };
  // clang-format on
  for (const run_case& c : cases) check(c);
}

// Runs the converter in `dir` and ends it with `signal` after `delay`
// microseconds, unless it has ended by then.
void run_and_stop(const std::string& dir, int signal, int delay) {
  const pid_t child = start_rec2csv(dir, arguments("RUN1"));
  usleep(static_cast<useconds_t>(delay));
  kill(child, signal);
  waitpid(child, nullptr, 0);
}

// Runs stopped at random moments while they replace a different CSV: the
// file is always the old one or the new one, whole.
TEST(Durability, RunsStoppedAtRandomMomentsLeaveTheOldFileOrTheNew) {
  if (target_is_windows()) {
    GTEST_SKIP() << "stopping wine's processes tests wine, not Windows";
  }
  const temp_dir dir;
  lay_out(dir.path, record("RUN1"));
  const std::string csv = dir.path + "/RUN1.csv";
  // How long a whole run takes here, so that the stops spread over it.
  const auto started = std::chrono::steady_clock::now();
  for (int i = 0; i < 20; ++i) run_rec2csv(dir.path, arguments("RUN1"));
  const auto whole = std::chrono::duration_cast<std::chrono::microseconds>(
                         std::chrono::steady_clock::now() - started)
                         .count() /
                     20;
  std::mt19937 random(20261223);
  // SIGQUIT and SIGXCPU would dump a core of each run stopped.
  const rlimit no_core{0, 0};
  setrlimit(RLIMIT_CORE, &no_core);
  // Every signal that ends a process: only SIGKILL may leave a name.
  const int signals[] = {SIGKILL, SIGTERM, SIGINT,  SIGHUP,   SIGQUIT,
                         SIGUSR1, SIGALRM, SIGXCPU, SIGVTALRM};
  int old_kept = 0, new_found = 0, named_left = 0;
  for (int i = 0; i < 1200; ++i) {
    lay_out(dir.path, {{"RUN1.csv", old_csv}});
    const int signal =
        signals[static_cast<std::size_t>(i) % std::size(signals)];
    run_and_stop(
        dir.path, signal,
        static_cast<int>(random() % static_cast<unsigned>(whole * 3 / 2 + 1)));
    const std::string bytes = read_file(csv);
    ASSERT_TRUE(bytes == old_csv || bytes == expected)
        << "stop " << i << " left " << bytes.size() << " bytes";
    (bytes == old_csv ? old_kept : new_found)++;
    // Only SIGKILL, between naming the complete new file and renaming it,
    // can leave the name beside; the next run takes it away, whether it
    // finds the CSV unchanged, changed or gone.
    const std::vector<std::string> left = leftovers(dir.path);
    if (!left.empty()) {
      ASSERT_EQ(signal, SIGKILL) << left[0] << " left";
      ++named_left;
      if (named_left % 3 == 1) lay_out(dir.path, {{"RUN1.csv", expected}});
      if (named_left % 3 == 2) fs::remove(csv);
      ASSERT_EQ(run_rec2csv(dir.path, arguments("RUN1")).status, 0);
      ASSERT_TRUE(leftovers(dir.path).empty());
    }
  }
  EXPECT_EQ(run_rec2csv(dir.path, arguments("RUN1")).status, 0);
  EXPECT_EQ(read_file(csv), expected);
  EXPECT_TRUE(leftovers(dir.path).empty());
  // Both outcomes occurred, or the stops did not spread over the runs.
  EXPECT_GT(old_kept, 0);
  EXPECT_GT(new_found, 0);
  std::printf(
      "1200 stops: old file kept %d times, new file %d times; a "
      "name beside left by SIGKILL %d times, removed by the next run\n",
      old_kept, new_found, named_left);
}

// Runs on one record whose header changes between them: the CSV is always
// one run's whole text.
TEST(Durability, ConcurrentRunsOnOneRecordLeaveOneWholeText) {
  const temp_dir dir;
  const std::string other_header = header_of("5", "1", "0.25", "-3");
  lay_out(dir.path,
          record("RUN1", {{"B.hdr", other_header}, {"B.dat", samples}}));
  ASSERT_EQ(run_rec2csv(dir.path, arguments("B")).status, 0);
  const std::string other = read_file(dir.path + "/B.csv");
  ASSERT_NE(other, expected);
  const std::string hdr = dir.path + "/RUN1.hdr";
  // Under wine each round costs a second, and now and then a start of wine
  // itself fails without running the program, so fewer rounds there.
  const int rounds = target_is_windows() ? 20 : 150;
  for (int round = 0; round < rounds; ++round) {
    std::vector<pid_t> runs;
    for (int i = 0; i < 4; ++i) {
      // The header is replaced whole between runs, so each run reads one of
      // the two. wine looks a name up in more than one step, so a Windows
      // run can miss a file that is being renamed over, which no Windows
      // system would do to it: there the header changes between rounds.
      if (i == 0 || !target_is_windows()) {
        const bool first = (round + i) % 2 == 0;
        lay_out(dir.path, {{"next.hdr", first ? header : other_header}});
        fs::rename(dir.path + "/next.hdr", hdr);
      }
      runs.push_back(start_rec2csv(dir.path, arguments("RUN1")));
    }
    for (const pid_t run : runs) {
      int status = 0;
      waitpid(run, &status, 0);
      ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    }
    const std::string bytes = read_file(dir.path + "/RUN1.csv");
    ASSERT_TRUE(bytes == expected || bytes == other)
        << "round " << round << ": " << bytes.size() << " bytes";
    ASSERT_TRUE(leftovers(dir.path).empty());
  }
}

// Every descriptor of a replacement is closed once, by its owner: one
// moved to another owner is closed by that one alone, and one released
// stays open for the caller (the example of unique_fd).
TEST(Durability, EachDescriptorIsClosedOnceByItsOwner) {
  const auto is_open = [](int fd) { return fcntl(fd, F_GETFD) != -1; };
  int raw = -1;
  {
    rec2csv::unique_fd first(open("/dev/null", O_RDONLY | O_CLOEXEC));
    ASSERT_TRUE(first.valid());
    raw = first.get();
    const rec2csv::unique_fd second(std::move(first));
    EXPECT_EQ(second.get(), raw);
    EXPECT_TRUE(is_open(raw));
  }
  EXPECT_FALSE(is_open(raw));
  rec2csv::unique_fd owner(open("/dev/null", O_RDONLY | O_CLOEXEC));
  raw = owner.release();
  EXPECT_EQ(owner.get(), -1);
  EXPECT_TRUE(owner.close());  // nothing held: nothing to fail
  EXPECT_TRUE(is_open(raw));
  close(raw);
}

// A write that fails says why, by the errno of the call that failed, alone
// or on its way to wait in a batch.
TEST(Durability, AFailedWriteCarriesTheSystemsReason) {
  struct reason_case {
    const char* what;
    const char* leaf;
    mode_t kind;  // of what stands at the name already, or 0 for none
    int error;
  };
  const std::string long_leaf(300, 'n');
  const reason_case cases[] = {
      {"a folder at the name", "RUN1.csv", S_IFDIR, EISDIR},
      {"a FIFO without a reader", "RUN1.csv", S_IFIFO, ENXIO},
      {"a name longer than a file system takes", long_leaf.c_str(), 0,
       ENAMETOOLONG},
  };
  for (const reason_case& c : cases) {
    for (const bool batch : {false, true}) {
      SCOPED_TRACE(std::string(c.what) + (batch ? ", waiting" : ", alone"));
      temp_dir dir;
      const std::string folder = dir.path + "/out";
      ASSERT_EQ(mkdir(folder.c_str(), 0700), 0);
      const std::string at = folder + "/" + c.leaf;
      if (c.kind == S_IFIFO) {
        ASSERT_EQ(mkfifo(at.c_str(), 0600), 0);
      } else if (c.kind == S_IFDIR) {
        ASSERT_EQ(mkdir(at.c_str(), 0700), 0);
      }
      rec2csv::record_dir out;
      ASSERT_TRUE(rec2csv::open_record_dir(folder + "/", out));
      rec2csv::new_files waiting;
      const rec2csv::write_result written = rec2csv::replace_file(
          out, c.leaf, "0,0\n", nullptr, batch ? &waiting : nullptr);
      EXPECT_FALSE(written.written);
      EXPECT_FALSE(written.waiting);
      EXPECT_EQ(written.error, c.error) << std::strerror(written.error);
      rec2csv::close_record_dir(out);
    }
  }
}

// A first output whose name the folder's listing showed free is linked
// without a lookup; a file that took the name since is met as any old file
// is: a regular one replaced whole, keeping its permission bits, and a
// FIFO of another user's refused with EEXIST, alone and waiting in a batch.
TEST(Durability, ANameTakenAfterTheListingIsMetAsAnOldFile) {
  for (const bool batch : {false, true}) {
    for (const bool fifo : {false, true}) {
      // Only root can give a FIFO to another user; the run as root tries it.
      if (fifo && geteuid() != 0) continue;
      SCOPED_TRACE(std::string(fifo ? "a FIFO" : "a file") +
                   (batch ? ", waiting" : ", alone"));
      temp_dir dir;
      rec2csv::record_dir out;
      ASSERT_TRUE(rec2csv::open_record_dir(dir.path + "/", out));
      rec2csv::temporary_names listing;
      rec2csv::list_temporaries(out, 100, listing);
      ASSERT_TRUE(listing.listed);
      ASSERT_TRUE(rec2csv::listed_free(&listing, "RUN1.csv"));
      const std::string at = dir.path + "/RUN1.csv";
      if (fifo) {
        ASSERT_EQ(mkfifo(at.c_str(), 0666), 0);
        ASSERT_EQ(lchown(at.c_str(), 12345, 12345), 0);
      } else {
        lay_out(dir.path, {{"RUN1.csv", old_csv}});
        ASSERT_EQ(chmod(at.c_str(), 0640), 0);
      }
      rec2csv::new_files waiting;
      rec2csv::write_result written =
          rec2csv::replace_file(out, "RUN1.csv", expected, nullptr,
                                batch ? &waiting : nullptr, &listing);
      if (batch && written.waiting) {
        rec2csv::flush_waiting(waiting);
        written = rec2csv::name_waiting(waiting, 0, nullptr);
      }
      struct stat info;
      ASSERT_EQ(lstat(at.c_str(), &info), 0);
      if (fifo) {
        EXPECT_FALSE(written.written);
        EXPECT_EQ(written.error, EEXIST);
        EXPECT_TRUE(S_ISFIFO(info.st_mode));
      } else {
        EXPECT_TRUE(written.written);
        EXPECT_EQ(read_file(at), expected);
        EXPECT_EQ(info.st_mode & 07777, 0640u);
      }
      rec2csv::end_waiting(waiting);
      EXPECT_TRUE(leftovers(dir.path).empty());
      rec2csv::close_record_dir(out);
    }
  }
}
}  // namespace
}  // namespace rec2csv_test
