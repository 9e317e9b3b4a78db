// End-to-end runs of the built converter: the files as laid out, the
// arguments, and afterwards standard output, the error stream, the status and
// every file.
#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "e2e.h"

namespace rec2csv_test {
namespace {

const char overflow_report[] =
    "\r\nrun-time error M6104: MATH\r\n- floating-point error: overflow\r\n";

std::string header_of(const char* x_origin, const char* y_offset,
                      const char* x_step, const char* y_scale) {
  return std::string("test record\r\n\r\n\r\n") + x_origin + "\r\n" +
         y_offset + "\r\n" + x_step + "\r\n" + y_scale + "\r\n512\r\n128\r\n";
}

std::string repeated(const std::string& line, std::size_t times) {
  std::string text;
  for (std::size_t i = 0; i < times; ++i) text += line;
  return text;
}

struct run_case {
  const char* name;
  std::vector<file_spec> files;
  std::vector<std::string> args;
  const char* out;
  const char* err;
  int status;
  // Files expected to be new or changed; every other file laid out must keep
  // its inode and its bytes.
  std::vector<file_spec> changed;
};

void check(const run_case& c, const run_options& extra = {}) {
  SCOPED_TRACE(c.name);
  const temp_dir dir;
  lay_out(dir.path, c.files);
  std::map<std::string, file_state> before;
  for (const file_spec& f : c.files) {
    before[f.path] = state_of(dir.path + "/" + f.path);
  }
  run_options options = extra;
  options.args = c.args;
  const run_result result = run_rec2csv(dir.path, options);
  EXPECT_EQ(result.out, c.out);
  EXPECT_EQ(result.err, c.err);
  EXPECT_EQ(result.status, c.status);
  for (const file_spec& f : c.changed) {
    SCOPED_TRACE("file " + f.path);
    const file_state after = state_of(dir.path + "/" + f.path);
    EXPECT_EQ(after.kind, f.kind);
    EXPECT_TRUE(after.bytes == f.bytes)
        << after.bytes.size() << " bytes, expected " << f.bytes.size();
    before.erase(f.path);
  }
  for (const auto& [path, state] : before) {
    SCOPED_TRACE("unchanged file " + path);
    const file_state after = state_of(dir.path + "/" + path);
    EXPECT_EQ(after.kind, state.kind);
    EXPECT_EQ(after.inode, state.inode);
    EXPECT_TRUE(after.bytes == state.bytes);
  }
}

const std::string header = example_header();
const std::string samples = example_samples();
const std::string expected = golden("RUN1.csv");
const std::string old_csv = "an earlier file\n";

TEST(Run, ConvertsARecord) {
  const std::string long_dir(100, 'd');
  const std::string long_name(150, 'n');
  const run_case cases[] = {
      {"example record",
       {{"RUN1.hdr", header}, {"RUN1.dat", samples}},
       {"RUN1"}, "", "", 0,
       {{"RUN1.csv", expected}}},
      {"an existing CSV is replaced entirely",
       {{"RUN1.hdr", header},
        {"RUN1.dat", samples},
        {"RUN1.csv", repeated("9.999e+999,9.999e+999\n", 600)}},
       {"RUN1"}, "", "", 0,
       {{"RUN1.csv", expected}}},
      {"bytes after the 512th are ignored",
       {{"RUN1.hdr", header}, {"RUN1.dat", samples + std::string(88, '\xff')}},
       {"RUN1"}, "", "", 0,
       {{"RUN1.csv", expected}}},
      {"a second argument is ignored",
       {{"RUN1.hdr", header}, {"RUN1.dat", samples}},
       {"RUN1", "OTHER"}, "", "", 0,
       {{"RUN1.csv", expected}, {"OTHER.csv", "", file_kind::missing}}},
      {"no argument gives the base name (null)",
       {{"(null).hdr", header}, {"(null).dat", samples}},
       {}, "", "", 0,
       {{"(null).csv", expected}}},
      {"an extension of the base name is kept",
       {{"RUN1.dat.hdr", header}, {"RUN1.dat.dat", samples}, {"RUN1.dat", "x"}},
       {"RUN1.dat"}, "", "", 0,
       {{"RUN1.dat.csv", expected}}},
      {"a directory part reads and writes there",
       {{"sub/RUN1.hdr", header}, {"sub/RUN1.dat", samples}},
       {"sub/RUN1"}, "", "", 0,
       {{"sub/RUN1.csv", expected}, {"RUN1.csv", "", file_kind::missing}}},
      {"a base name far beyond 75 characters",
       {{long_dir + "/" + long_name + ".hdr", header},
        {long_dir + "/" + long_name + ".dat", samples}},
       {long_dir + "/" + long_name}, "", "", 0,
       {{long_dir + "/" + long_name + ".csv", expected}}},
      {"a three-line header re-parses its own name",
       {{"12.hdr", "a\r\nb\r\nc\r\n"}, {"12.dat", samples}},
       {"12"}, "", "", 0,
       {{"12.csv", golden("short_header_12.csv")}}},
      {"header values too small for a double are zero",
       {{"RUN1.hdr", header_of("1e-400", "-1e-400", "1e-400", "1e-400")},
        {"RUN1.dat", samples}},
       {"RUN1"}, "", "", 0,
       {{"RUN1.csv", repeated("0.000e+000,0.000e+000\n", 512)}}},
  };
  for (const run_case& c : cases) check(c);
}

TEST(Run, ReportsEachFailureAndLeavesTheCsvAlone) {
  const run_case cases[] = {
      {"no argument and no (null).hdr",
       {{"RUN1.hdr", header}, {"RUN1.dat", samples}},
       {}, "ERROR: can't find file (null).hdr\n", "", 1, {}},
      {"header missing",
       {{"RUN1.dat", samples}, {"RUN1.csv", old_csv}},
       {"RUN1"}, "ERROR: can't find file RUN1.hdr\n", "", 1, {}},
      {"header is a directory",
       {{"RUN1.hdr", "", file_kind::directory},
        {"RUN1.dat", samples},
        {"RUN1.csv", old_csv}},
       {"RUN1"}, "ERROR: can't find file RUN1.hdr\n", "", 1, {}},
      {"sample file missing",
       {{"RUN1.hdr", header}, {"RUN1.csv", old_csv}},
       {"RUN1"}, "ERROR: can't find file RUN1.dat\n", "", 1, {}},
      {"sample file of 511 bytes",
       {{"RUN1.hdr", header},
        {"RUN1.dat", samples.substr(0, 511)},
        {"RUN1.csv", old_csv}},
       {"RUN1"}, "ERROR: improper data format in RUN1.dat\n", "", 1, {}},
      {"sample file is a directory",
       {{"RUN1.hdr", header},
        {"RUN1.dat", "", file_kind::directory},
        {"RUN1.csv", old_csv}},
       {"RUN1"}, "ERROR: improper data format in RUN1.dat\n", "", 1, {}},
      {"CSV path is a directory",
       {{"RUN1.hdr", header},
        {"RUN1.dat", samples},
        {"RUN1.csv", "", file_kind::directory}},
       {"RUN1"}, "ERROR: can't write file RUN1.csv\n", "", 1, {}},
      {"CSV path leads to a full device",
       {{"RUN1.hdr", header},
        {"RUN1.dat", samples},
        {"RUN1.csv", "/dev/full", file_kind::symlink}},
       {"RUN1"}, "ERROR: can't write file RUN1.csv\n", "", 1, {}},
  };
  for (const run_case& c : cases) check(c);
}

TEST(Run, StopsAtTheFirstValueOutsideTheDoubleRange) {
  std::string zero_at_3(512, '\x80');
  zero_at_3[3] = 0;
  const run_case cases[] = {
      {"y overflows at sample 3: the earlier lines stay",
       {{"RUN1.hdr", header_of("0", "0", "1", "1e307")},
        {"RUN1.dat", zero_at_3},
        {"RUN1.csv", old_csv}},
       {"RUN1"}, "", overflow_report, 132,
       {{"RUN1.csv",
         "0.000e+000,0.000e+000\n1.000e+000,0.000e+000\n"
         "2.000e+000,0.000e+000\n"}}},
      {"an infinite header value stops before the first line",
       {{"RUN1.hdr", header_of("0", "0", "1", "1e400")},
        {"RUN1.dat", samples},
        {"RUN1.csv", old_csv}},
       {"RUN1"}, "", overflow_report, 132,
       {{"RUN1.csv", ""}}},
      {"a negative infinite header value",
       {{"RUN1.hdr", header_of("-1D309", "0", "1", "1")},
        {"RUN1.dat", samples}},
       {"RUN1"}, "", overflow_report, 132,
       {{"RUN1.csv", ""}}},
  };
  for (const run_case& c : cases) check(c);
}

}  // namespace
}  // namespace rec2csv_test
