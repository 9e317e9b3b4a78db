// Reruns over a CSV file that a run before found unchanged and marked: the
// mark lets a rerun keep the file without making its text, and whatever
// changed since (the file, the options, the inputs, the version that made
// it) gives the file exactly what this run would write.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <functional>
#include <string>
#include <vector>

#include "e2e.h"

namespace rec2csv_test {
namespace {

constexpr const char* mark_attribute = "user.rec2csv.made";

std::string mark_of(const std::string& path) {
  char value[64];
  const ssize_t n = getxattr(path.c_str(), mark_attribute, value, sizeof value);
  return n < 0 ? std::string() : std::string(value, static_cast<size_t>(n));
}

void set_mark(const std::string& path, const std::string& value) {
  ASSERT_EQ(
      setxattr(path.c_str(), mark_attribute, value.data(), value.size(), 0), 0);
}

// Overwrites the file at `path` from `offset` with `bytes`, in place, so
// that it keeps its inode and its mark.
void write_in_place(const std::string& path, off_t offset,
                    const std::string& bytes) {
  const int fd = open(path.c_str(), O_WRONLY);
  ASSERT_GE(fd, 0);
  EXPECT_EQ(pwrite(fd, bytes.data(), bytes.size(), offset),
            static_cast<ssize_t>(bytes.size()));
  close(fd);
}

unsigned long long inode_of(const std::string& path) {
  struct stat info;
  return stat(path.c_str(), &info) == 0 ? info.st_ino : 0;
}

// The CSV text a first run with `args` writes for the record `files` lays
// out, in a folder of its own.
std::string fresh_csv(const std::vector<file_spec>& files,
                      const std::vector<std::string>& args) {
  const temp_dir dir;
  lay_out(dir.path, files);
  run_options options;
  options.args = args;
  EXPECT_EQ(run_rec2csv(dir.path, options).status, 0);
  return read_file(dir.path + "/RUN1.csv");
}

struct rerun_case {
  const char* name;
  std::vector<std::string> marking;  // the arguments of the two runs before
  // What changes between the marking runs and the last one, in the folder.
  std::function<void(const std::string& dir)> change;
  std::vector<std::string> last;  // the arguments of the last run
  std::vector<file_spec> inputs;  // the record as the last run reads it
  bool kept;                      // whether the old file stays, with its inode
};

TEST(Rerun, KeepsAMarkedCsvOnlyWhereItIsWhatThisRunWrites) {
  if (target_is_windows()) GTEST_SKIP() << "Windows files keep no marks";
  // A build whose linker gave it no build ID makes no marks.
  if (read_file(REC2CSV_BINARY).find(".note.gnu.build-id") ==
      std::string::npos) {
    GTEST_SKIP() << "the binary has no build ID";
  }
  {
    const temp_dir probe;
    const std::string file = probe.path + "/probe";
    lay_out(probe.path, {{"probe", "x"}});
    if (setxattr(file.c_str(), "user.probe", "1", 1, 0) != 0) {
      GTEST_SKIP() << "the temporary folder's file system keeps no user "
                      "extended attributes";
    }
  }
  const std::string header = example_header();
  const std::string samples = example_samples();
  const std::string other_header = header_of("2.5", "0.25", "3e-6", "0.04");
  std::string other_samples = samples;
  other_samples[100] = static_cast<char>(other_samples[100] ^ 0x10);
  const std::vector<file_spec> example = {{"RUN1.hdr", header},
                                          {"RUN1.dat", samples}};
  const std::string csv = "RUN1.csv";
  // clang-format off
  const rerun_case cases[] = {
      {"nothing changed: kept by its mark", {"RUN1"},
       [](const std::string&) {}, {"RUN1"}, example, true},
      {"a byte edited by hand, the mark kept", {"RUN1"},
       [&](const std::string& dir) { write_in_place(dir + "/" + csv, 40, "7"); },
       {"RUN1"}, example, false},
      {"the file cut short by hand, the mark kept", {"RUN1"},
       [&](const std::string& dir) {
         ASSERT_EQ(truncate((dir + "/" + csv).c_str(), 5000), 0);
       },
       {"RUN1"}, example, false},
      {"marked with six digits, rerun with the default", {"--digits=6", "RUN1"},
       [](const std::string&) {}, {"RUN1"}, example, false},
      {"marked with the default digits, rerun with six", {"RUN1"},
       [](const std::string&) {}, {"--digits=6", "RUN1"}, example, false},
      {"another record's marked CSV copied over it with its mark", {"OTHER"},
       [&](const std::string& dir) {
         const std::string from = dir + "/OTHER.csv";
         lay_out(dir, {{csv, read_file(from)}});
         set_mark(dir + "/" + csv, mark_of(from));
       },
       {"RUN1"}, example, false},
      {"another version's text under a mark this one did not make", {"RUN1"},
       [&](const std::string& dir) {
         const std::string path = dir + "/" + csv;
         std::string mark = mark_of(path);
         ASSERT_EQ(mark.size(), 18u);
         mark[3] = static_cast<char>(mark[3] ^ 1);
         write_in_place(path, 5, "+00,");
         set_mark(path, mark);
       },
       {"RUN1"}, example, false},
      {"the header changed after the mark", {"RUN1"},
       [&](const std::string& dir) { lay_out(dir, {{"RUN1.hdr", other_header}}); },
       {"RUN1"}, {{"RUN1.hdr", other_header}, {"RUN1.dat", samples}}, false},
      {"one sample changed after the mark", {"RUN1"},
       [&](const std::string& dir) { lay_out(dir, {{"RUN1.dat", other_samples}}); },
       {"RUN1"}, {{"RUN1.hdr", header}, {"RUN1.dat", other_samples}}, false},
  };
  // clang-format on
  for (const rerun_case& c : cases) {
    SCOPED_TRACE(c.name);
    const temp_dir dir;
    lay_out(dir.path, example);
    lay_out(dir.path, {{"OTHER.hdr", other_header}, {"OTHER.dat", samples}});
    run_options marking;
    marking.args = c.marking;
    // The first run writes the file, the second finds it unchanged and
    // marks it.
    ASSERT_EQ(run_rec2csv(dir.path, marking).status, 0);
    ASSERT_EQ(run_rec2csv(dir.path, marking).status, 0);
    const std::string marked =
        dir.path + "/" + (c.marking.back() == "OTHER" ? "OTHER" : "RUN1") +
        ".csv";
    ASSERT_EQ(mark_of(marked).size(), 18u);
    c.change(dir.path);
    const unsigned long long before = inode_of(dir.path + "/" + csv);
    run_options last;
    last.args = c.last;
    const run_result result = run_rec2csv(dir.path, last);
    EXPECT_EQ(result.status, 0);
    EXPECT_EQ(result.err, "");
    // Compared whole, not printed: a text of 512 lines says little.
    EXPECT_TRUE(read_file(dir.path + "/" + csv) == fresh_csv(c.inputs, c.last));
    EXPECT_EQ(inode_of(dir.path + "/" + csv) == before, c.kept);
  }
}

// A marked CSV whose record overflows keeps its lines: the rerun still says
// so, and the picture drawn beside it has the lines of a fresh run's.
TEST(Rerun, AMarkedCsvKeepsTheLinesItsRecordHas) {
  if (target_is_windows()) GTEST_SKIP() << "Windows files keep no marks";
  const std::vector<file_spec> files = {
      {"RUN1.hdr", header_of("0", "0", "1e307", "1")},
      {"RUN1.dat", example_samples()}};
  const temp_dir dir;
  lay_out(dir.path, files);
  run_options options;
  options.args = {"RUN1"};
  const run_result first = run_rec2csv(dir.path, options);
  const std::string written = read_file(dir.path + "/RUN1.csv");
  for (int run = 0; run < 2; ++run) {
    const run_result again = run_rec2csv(dir.path, options);
    EXPECT_EQ(again.status, first.status);
    EXPECT_EQ(again.err, first.err);
    EXPECT_EQ(read_file(dir.path + "/RUN1.csv"), written);
  }
  EXPECT_NE(first.status, 0);
  EXPECT_NE(first.err, "");
  options.args = {"--plot", "RUN1"};
  const run_result drawn = run_rec2csv(dir.path, options);
  const temp_dir fresh;
  lay_out(fresh.path, files);
  const run_result fresh_run = run_rec2csv(fresh.path, options);
  EXPECT_EQ(drawn.status, fresh_run.status);
  EXPECT_EQ(read_file(dir.path + "/RUN1.svg"),
            read_file(fresh.path + "/RUN1.svg"));
}

}  // namespace
}  // namespace rec2csv_test
