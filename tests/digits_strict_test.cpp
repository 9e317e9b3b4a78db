// End-to-end runs of --digits and --strict: the text of every value at other
// numbers of digits, and the headers and sample files a strict reading
// refuses, with the CSV file they leave as it was.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "cli/command_line.h"
#include "e2e.h"

namespace rec2csv_test {
namespace {

// The unaltered parts of the RUN1 example. Cases that must damage or pair just one of the two
// files use these constants; the rest take both files from record(). Being const, they cannot be
// changed by one case for the next.
const std::string header = example_header();
// 512 bytes long, which the strict cases rely on: adding "x" gives 513, substr(1) gives 511, and
// 196 repeats give 100,352.
const std::string samples = example_samples();
// The CSV text at the default of 4 digits, so a run with --digits 4 and one without the option
// must both match it.
const std::string expected = golden("RUN1.csv");
// Unlike any text a conversion here should write, so a CSV left alone can be told from one that
// was replaced.
const std::string old_csv = "an earlier file\n";

// The caller's first line must bring its own newline, because the usage text is joined straight on
// to it.
std::string usage_error(const std::string& first_line) {
  return first_line + std::string(rec2csv::usage_line) +
         "Try 'rec2csv --help' for more information.\n";
}

// The count covers the digit before the point too: 5 digits write zero as 0.0000e+000. Both ends
// of the range are tried from each side, with 2 and 17 accepted, 1 and 18 refused. In the overflow
// case the two 0x80 samples give the two rows at x 0 and 1, the first 0xff sample gets none, and
// the run ends with 132 yet still replaces the old CSV.
TEST(Digits, WriteEachValueWithTheDigitsAskedFor) {
  // Stops after the opening quote, so each case adds the refused text as typed, the closing quote
  // and the range. With --digits= nothing stands between the quotes.
  const std::string wrong = "rec2csv: invalid number of digits '";
  // clang-format off
  const run_case cases[] = {
      {"--digits 17", record("RUN1"), {"--digits", "17", "RUN1"}, "", "", 0,
       {{"RUN1.csv", golden("RUN1_digits17.csv")}}},
      {"--digits=2 after the base name", record("RUN1"),
       {"RUN1", "--digits=2"}, "", "", 0,
       {{"RUN1.csv", golden("RUN1_digits2.csv")}}},
      {"the picture is the same with any digits", record("RUN1"),
       {"--plot", "--digits", "17", "RUN1"}, "", "", 0,
       {{"RUN1.csv", golden("RUN1_digits17.csv")},
        {"RUN1.svg", documentation("RUN1.svg")}}},
      {"--digits 4 is the default", record("RUN1"), {"--digits", "4", "RUN1"},
       "", "", 0, {{"RUN1.csv", expected}}},
      {"the last --digits counts", record("RUN1"),
       {"--digits=9", "RUN1", "--digits", "17"}, "", "", 0,
       {{"RUN1.csv", golden("RUN1_digits17.csv")}}},
      {"zeros and an overflow with 5 digits",
       {{"RUN1.hdr", header_of("0", "0", "1", "1e308")},
        {"RUN1.dat", std::string(2, '\x80') + std::string(510, '\xff')},
        {"RUN1.csv", old_csv}},
       {"--digits", "5", "RUN1"}, "", overflow_report, 132,
       {{"RUN1.csv", "0.0000e+000,0.0000e+000\n1.0000e+000,0.0000e+000\n"}}},
      {"a record named like a number after --digits", record("17"),
       {"--digits", "17", "17"}, "", "", 0,
       {{"17.csv", golden("RUN1_digits17.csv")}}},
      {"one digit is too few", record("RUN1"), {"--digits", "1", "RUN1"},
       "", usage_error(wrong + "1': from 2 to 17\n"), 1, {}},
      {"eighteen are too many", record("RUN1"), {"--digits=18", "RUN1"},
       "", usage_error(wrong + "18': from 2 to 17\n"), 1, {}},
      {"not a number", record("RUN1"), {"--digits", "+5", "RUN1"},
       "", usage_error(wrong + "+5': from 2 to 17\n"), 1, {}},
      {"an empty number", record("RUN1"), {"--digits=", "RUN1"},
       "", usage_error(wrong + "': from 2 to 17\n"), 1, {}},
      {"no number", record("RUN1"), {"RUN1", "--digits"}, "",
       usage_error("rec2csv: option '--digits' requires a number of digits "
                   "from 2 to 17\n"),
       1, {}},
  };
  // clang-format on
  for (const run_case& c : cases) check(c);
}

// `line` counts from 1 and is the first line at fault, or the first one absent: an empty header
// gives 1, a header of five lines gives 6.
std::string improper_header(const std::string& name, int line) {
  return "ERROR: improper header format in " + name + ", line " +
         std::to_string(line) + "\n";
}

// Lines 1 to 3 of a header and `numbers` after them.
std::string header_with(const std::string& numbers) {
  return "logger\r\n\r\n\r\n" + numbers;
}

TEST(Strict, RefusesAHeaderOrSampleFileThatHoldsMoreThanItsValues) {
  struct fault {
    const char* name;
    // Hides the constant of the same name inside this struct only; the table further down still
    // means the good header.
    std::string header;
    int line;
  };
  // clang-format off
  const fault faults[] = {
      {"a word before a number", header_with("zero.5\n0\n1\n1\n1\n1\n"), 4},
      {"a decimal comma", header_with("0\n0\n1,5e-6\n0,02\n512\n128\n"), 6},
      {"units after a number", header_with("0\n0.5 V\n1\n1\n1\n1\n"), 5},
      {"a number in line 8 that is no integer",
       header_with("0\n0\n1\n1\n5.12e2\n128\n"), 8},
      {"an empty header", "", 1},
      {"a five-line header", header_with("0\n0.5\n"), 6},
      {"no line 9", header_with("0\n0\n1\n1\n512\n"), 9},
  };
  // clang-format on
  std::vector<run_case> cases;
  // Each header is paired with good samples, so that nothing but the header can cause the refusal.
  for (const fault& f : faults) {
    cases.push_back(
        {f.name,
         {{"RUN1.hdr", f.header}, {"RUN1.dat", samples}, {"RUN1.csv", old_csv}},
         {"--strict", "RUN1"},
         improper_header("RUN1.hdr", f.line),
         "",
         1,
         {}});
  }
  // clang-format off
  const run_case more[] = {
      {"a good header converts as without --strict", record("RUN1"),
       {"RUN1", "--strict"}, "", "", 0, {{"RUN1.csv", expected}}},
      {"a header in a directory is named with it",
       {{"sub/RUN1.hdr", header_with("0\n")}, {"sub/RUN1.dat", samples}},
       {"--strict", "sub/RUN1"}, improper_header("sub/RUN1.hdr", 5), "", 1,
       {}},
      {"a sample file of 513 bytes",
       {{"RUN1.hdr", header}, {"RUN1.dat", samples + "x"},
        {"RUN1.csv", old_csv}},
       {"--strict", "RUN1"}, "ERROR: improper data format in RUN1.dat\n", "",
       1, {}},
      {"a sample file of 100,000 bytes",
       {{"RUN1.hdr", header}, {"RUN1.dat", repeated(samples, 196)}},
       {"--strict", "RUN1"}, "ERROR: improper data format in RUN1.dat\n", "",
       1, {}},
      {"a sample file of 511 bytes", {{"RUN1.hdr", header},
                                      {"RUN1.dat", samples.substr(1)}},
       {"--strict", "RUN1"}, "ERROR: improper data format in RUN1.dat\n", "",
       1, {}},
      {"a missing sample file is not found as before", {{"RUN1.hdr", header}},
       {"--strict", "RUN1"}, cant_find("RUN1.dat"), "", 1, {}},
      {"the other records of the run still convert",
       records({{{"BAD.hdr", header_with("1,5\n")}, {"BAD.dat", samples}},
                record("RUN1")}),
       {"--strict", "BAD", "RUN1"}, improper_header("BAD.hdr", 4), "", 1,
       {{"RUN1.csv", expected}}},
      {"without --strict a faulty header converts as before",
       {{"RUN1.hdr", header_with("zero.5\n0\n0,5e-6\n0,02\n")},
        {"RUN1.dat", samples + "x"}},
       {"RUN1"}, "",
       "rec2csv: warning: RUN1.hdr, line 4: \"zero.5\" holds no number; x_origin is 0\n", 0,
       {{"RUN1.csv", repeated("0.000e+000,0.000e+000\n", 512)}}},
  };
  // clang-format on
  cases.insert(cases.end(), std::begin(more), std::end(more));
  for (const run_case& c : cases) check(c);
}

}  // namespace
}  // namespace rec2csv_test
