// End-to-end runs of the built converter: the files as laid out, the
// arguments, and afterwards standard output, the error stream, the status and
// every file.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "e2e.h"

namespace rec2csv_test {
namespace {

const std::string header = example_header();
const std::string samples = example_samples();
const std::string expected = golden("RUN1.csv");
const std::string old_csv = "an earlier file\n";

TEST(Run, ConvertsARecord) {
  const std::string long_dir(100, 'd');
  const std::string long_name(150, 'n');
  // clang-format off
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
  // clang-format on
  for (const run_case& c : cases) check(c);
}

TEST(Run, StopsAtTheFirstValueOutsideTheDoubleRange) {
  std::string zero_at_3(512, '\x80');
  zero_at_3[3] = 0;
  // clang-format off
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
  // clang-format on
  for (const run_case& c : cases) check(c);
}

}  // namespace
}  // namespace rec2csv_test
