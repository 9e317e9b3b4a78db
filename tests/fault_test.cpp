// The fault table: damaged and unusual inputs, names and outputs, each run of
// the built converter checked for its output, error stream, status and every
// file. A failure before the CSV file is opened must leave an existing one
// as it was, inode and bytes.
#include <gtest/gtest.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "e2e.h"

namespace rec2csv_test {
namespace {

const std::string header = example_header();
// A conversion needs 512 sample bytes: the case that cuts this to 511 must end with the improper
// data message and status 1.
const std::string samples = example_samples();
// The output for the pair above. Cases with other base names, such as an empty one or %s%n,
// compare with it too, as the name must not affect the contents of the CSV.
const std::string expected = golden("RUN1.csv");
// At 16 bytes a line this is 32,000 bytes, more than the 11,264 of 512 lines of zeros. A
// conversion that wrote over the start without shortening the file would leave a tail of it
// behind.
const std::string old_csv = repeated("an earlier line\n", 2000);
// Every code the zero level: each line is then x_origin, and -y_offset.
const std::string flat(512, '\x80');

// With standard output closed the message is lost, yet the status must still be 1. A successful
// run prints nothing there and must still end with 0.
const run_options stdout_closed{{}, true, "", -1, false};
// /dev/full can be opened but fails each write for lack of space, so the failure comes while the
// message is written, not before.
const run_options stdout_full{{}, false, "/dev/full", -1, false};
// Writing to a pipe without a reader raises SIGPIPE, which by default ends the process. The case
// expects status 1, so the run has to outlast that signal.
const run_options stdout_broken_pipe{{}, false, "", -1, true};
// The limit lies below the 11,264 bytes that 512 of the shortest lines take, so the write breaks
// off partway. Passing such a limit raises SIGXFSZ, which by default ends the process, while the
// cases expect the error message and status 1.
const run_options file_size_limit_4096{{}, false, "", 4096, false};

// One line for each of the 512 samples, all alike because a flat record with x_step 0 has the same
// x and y in each row.
std::string lines_of(const std::string& line) {
  return repeated(line + "\n", 512);
}

// A record whose header gives x_origin `value` and zero for the rest.
std::vector<file_spec> origin_record(const std::string& value) {
  return {{"RUN1.hdr", header_of(value, "0", "0", "0")},
          {"RUN1.dat", flat},
          {"RUN1.csv", old_csv}};
}

// Each row holds a name, the files laid out, the arguments, the expected standard output, error
// stream and status, the files expected afterwards and, where needed, run options. Error messages
// belong on standard output with status 1, warnings and the overflow report on the error stream. A
// header that is present but damaged is only a warning: the run converts with the numbers it could
// read, and ends with 0 unless they overflow, which gives 132.
TEST(Faults, EveryFaultGivesItsMessageAndStatusAndNoDamage) {
  const std::string zeros = lines_of("0.000e+000,0.000e+000");
  const std::string header_8_lines = header.substr(0, header.rfind("128"));
  // Longer than the 255 characters that common file systems allow for one name. The refusal must
  // show as the plain message with the whole name in it.
  const std::string long_300(300, 'n');
  // Also beyond Linux's path limit of 4,096 bytes, a different error from the system that must
  // give the same message, again with the name uncut.
  const std::string long_5000(5000, 'n');
  const std::string digits_10000 = "1" + std::string(9999, '0');
  const std::string bom = "\xEF\xBB\xBF";

  // clang-format off
  const run_case cases[] = {
      // Inputs that are not regular files.
      {"header is a directory",
       {{"RUN1.hdr", "", file_kind::directory},
        {"RUN1.dat", samples},
        {"RUN1.csv", old_csv}},
       {"RUN1"}, cant_find("RUN1.hdr"), "", 1, {}},
      {"header missing",
       {{"RUN1.dat", samples}, {"RUN1.csv", old_csv}},
       {"RUN1"}, cant_find("RUN1.hdr"), "", 1, {}},
      {"sample file missing",
       {{"RUN1.hdr", header}, {"RUN1.csv", old_csv}},
       {"RUN1"}, cant_find("RUN1.dat"), "", 1, {}},
      {"sample file is a directory",
       {{"RUN1.hdr", header},
        {"RUN1.dat", "", file_kind::directory},
        {"RUN1.csv", old_csv}},
       {"RUN1"}, "ERROR: improper data format in RUN1.dat\n", "", 1, {}},
      {"sample file is a FIFO without a writer",
       {{"RUN1.hdr", header},
        {"RUN1.dat", "", file_kind::fifo},
        {"RUN1.csv", old_csv}},
       {"RUN1"}, "ERROR: improper data format in RUN1.dat\n", "", 1, {}},
      {"sample file is /dev/null",
       {{"RUN1.hdr", header},
        {"RUN1.dat", "/dev/null", file_kind::symlink},
        {"RUN1.csv", old_csv}},
       {"RUN1"}, "ERROR: improper data format in RUN1.dat\n", "", 1, {}},
      {"sample file of 511 bytes",
       {{"RUN1.hdr", header},
        {"RUN1.dat", samples.substr(0, 511)},
        {"RUN1.csv", old_csv}},
       {"RUN1"}, "ERROR: improper data format in RUN1.dat\n", "", 1, {}},

      // Headers of every shape.
      {"header of 0 bytes parses its own name",
       {{"RUN1.hdr", ""}, {"RUN1.dat", flat}},
       {"RUN1"}, "",
       "rec2csv: warning: RUN1.hdr, line 1: missing; x_origin is 0, y_offset is 0, x_step is 0, y_scale is 0, read from the file's name\n", 0, {{"RUN1.csv", zeros}}},
      {"header of 8 lines",
       {{"RUN1.hdr", header_8_lines}, {"RUN1.dat", samples}},
       {"RUN1"}, "",
       "rec2csv: warning: RUN1.hdr, line 9: missing\n", 0, {{"RUN1.csv", expected}}},
      {"header ending in its last number without a line end",
       {{"RUN1.hdr", header.substr(0, header.find("0.02") + 4)},
        {"RUN1.dat", samples}},
       {"RUN1"}, "",
       "rec2csv: warning: RUN1.hdr, line 7: \"0.02\" ends the file without a line feed\n", 0, {{"RUN1.csv", expected}}},
      {"header of one 10 MB line",
       {{"RUN1.hdr", "1" + std::string(10000000, '0')}, {"RUN1.dat", flat}},
       {"RUN1"}, "",
       "rec2csv: warning: RUN1.hdr, line 1: longer than 79 bytes; the rest is read as line 2\n", 0, {{"RUN1.csv", zeros}}},
      {"header of 1,000,000 lines",
       {{"RUN1.hdr", header + repeated("9\r\n", 1000000)},
        {"RUN1.dat", samples}},
       {"RUN1"}, "", "", 0, {{"RUN1.csv", expected}}},
      {"NUL ends a number",
       {{"RUN1.hdr", header_of(std::string("1\0" "9", 3), "0", "0", "0")},
        {"RUN1.dat", flat}},
       {"RUN1"}, "",
       "rec2csv: warning: RUN1.hdr, line 4: \"1\\x009\" holds more than a number; x_origin is 1.0e+000\n", 0, {{"RUN1.csv", lines_of("1.000e+000,0.000e+000")}}},
      {"0x1A ends a number and is no number itself",
       {{"RUN1.hdr", header_of("2\x1a", "\x1a" "5", "0", "0")},
        {"RUN1.dat", flat}},
       {"RUN1"}, "",
       "rec2csv: warning: RUN1.hdr, line 4: \"2\\x1a\" holds more than a number; x_origin is 2.0e+000\n", 0, {{"RUN1.csv", lines_of("2.000e+000,0.000e+000")}}},
      {"UTF-8 byte order mark before the first line",
       {{"RUN1.hdr", bom + header}, {"RUN1.dat", samples}},
       {"RUN1"}, "", "", 0, {{"RUN1.csv", expected}}},
      {"UTF-8 byte order mark before a number",
       {{"RUN1.hdr", header_of(bom + "3", "-2", "0", "0")},
        {"RUN1.dat", flat}},
       {"RUN1"}, "",
       "rec2csv: warning: RUN1.hdr, line 4: \"\xEF\xBB\xBF" "3\" holds no number; x_origin is 0\n", 0, {{"RUN1.csv", lines_of("0.000e+000,2.000e+000")}}},
      {"stray carriage return",
       {{"RUN1.hdr", header_of("3\r5", "0", "0", "0")}, {"RUN1.dat", flat}},
       {"RUN1"}, "",
       "rec2csv: warning: RUN1.hdr, line 4: \"3\\x0d5\" holds more than a number; x_origin is 3.0e+000\n", 0, {{"RUN1.csv", lines_of("3.000e+000,0.000e+000")}}},

      // Numbers at the edges of the double range.
      {"largest double", origin_record("1.7976931348623157e308"),
       {"RUN1"}, "", "", 0, {{"RUN1.csv", lines_of("1.798e+308,0.000e+000")}}},
      {"just past the largest double", origin_record("1.7976931348623159e308"),
       {"RUN1"}, "", overflow_report, 132, {{"RUN1.csv", ""}}},
      {"1e309", origin_record("1e309"),
       {"RUN1"}, "", overflow_report, 132, {{"RUN1.csv", ""}}},
      {"-1D309", origin_record("-1D309"),
       {"RUN1"}, "", overflow_report, 132, {{"RUN1.csv", ""}}},
      {"exponent of 20 digits", origin_record("1d99999999999999999999"),
       {"RUN1"}, "", overflow_report, 132, {{"RUN1.csv", ""}}},
      {"negative exponent of 11 digits", origin_record("1d-99999999999"),
       {"RUN1"}, "", "", 0, {{"RUN1.csv", zeros}}},
      {"smallest subnormal", origin_record("4.9e-324"),
       {"RUN1"}, "", "", 0, {{"RUN1.csv", lines_of("4.941e-324,0.000e+000")}}},
      {"just below half the smallest subnormal",
       origin_record("2.4703282292062327e-324"),
       {"RUN1"}, "", "", 0, {{"RUN1.csv", zeros}}},
      {"1e-400", origin_record("1e-400"),
       {"RUN1"}, "", "", 0, {{"RUN1.csv", zeros}}},
      {"10,000 digits split into 79-byte lines", origin_record(digits_10000),
       {"RUN1"}, "",
       "rec2csv: warning: RUN1.hdr, line 4: longer than 79 bytes; x_origin is 1.0e+078 and the rest is read as line 5\n", 0, {{"RUN1.csv", lines_of("1.000e+078,0.000e+000")}}},
      {"exponent of 10,000 digits", origin_record("1e" + digits_10000),
       {"RUN1"}, "",
       std::string("rec2csv: warning: RUN1.hdr, line 4: longer than 79 bytes; x_origin is inf and the rest is read as line 5\n") + overflow_report, 132, {{"RUN1.csv", ""}}},

      // Base names.
      {"empty base name", record(""),
       {""}, "", "", 0, {{".csv", expected}}},
      {"empty base name without files", {},
       {""}, cant_find(".hdr"), "", 1, {}},
      {"base name of 300 characters", {},
       {long_300}, cant_find(long_300 + ".hdr"), "", 1, {}},
      {"base name of 5,000 characters", {},
       {long_5000}, cant_find(long_5000 + ".hdr"), "", 1, {}},
      {"base name with printf directives", record("%s%n"),
       {"%s%n"}, "", "", 0, {{"%s%n.csv", expected}}},
      {"base name with printf directives, no files", {},
       {"%s%n"}, cant_find("%s%n.hdr"), "", 1, {}},
      {"base name starting with -, after --", record("-x"),
       {"--", "-x"}, "", "", 0, {{"-x.csv", expected}}},

      // Outputs that cannot be written.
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
      {"file size limit of 4096 bytes: the old file stays whole",
       {{"RUN1.hdr", header}, {"RUN1.dat", samples}, {"RUN1.csv", old_csv}},
       {"RUN1"}, "ERROR: can't write file RUN1.csv\n", "", 1, {},
       file_size_limit_4096, "a file-size limit ends wine itself"},
      {"file size limit of 4096 bytes: no file where there was none",
       {{"RUN1.hdr", header}, {"RUN1.dat", samples}},
       {"RUN1"}, "ERROR: can't write file RUN1.csv\n", "", 1,
       {{"RUN1.csv", "", file_kind::missing}},
       file_size_limit_4096, "a file-size limit ends wine itself"},
      {"standard output closed while a message is printed",
       {{"RUN1.dat", samples}, {"RUN1.csv", old_csv}},
       {"RUN1"}, "", "", 1, {}, stdout_closed},
      {"standard output full while a message is printed",
       {{"RUN1.dat", samples}, {"RUN1.csv", old_csv}},
       {"RUN1"}, "", "", 1, {}, stdout_full},
      {"standard output a pipe nobody reads while a message is printed",
       {{"RUN1.dat", samples}, {"RUN1.csv", old_csv}},
       {"RUN1"}, "", "", 1, {}, stdout_broken_pipe},
      {"standard output closed on success",
       record("RUN1"),
       {"RUN1"}, "", "", 0, {{"RUN1.csv", expected}}, stdout_closed},
  };
  // clang-format on
  for (const run_case& c : cases) check(c);
}

// Renaming over a file needs write permission on the directory alone, so a read-only CSV in a
// writable directory could be replaced unless the converter heeds the file's own permission. In
// the last case the reverse holds: no new file can be made in the directory, so the writable CSV
// has to be rewritten in place. The ro entry comes after the files inside it, the order in which
// such a directory can still be filled.
TEST(Faults, PermissionsAreRefusedWithTheirMessages) {
  // Both conditions are needed: a native build run by root goes on to the cases, with the options
  // set up below.
  if (geteuid() == 0 && target_is_windows()) {
    GTEST_SKIP() << "wine, run by root here, is bound by no permission";
  }
  // Root passes ordinary permission checks and could read the unreadable header, so each case
  // carries these options.
  const run_options bound = bound_by_permissions();
  // clang-format off
  const run_case cases[] = {
      {"unreadable header",
       {{"RUN1.hdr", header, file_kind::unreadable},
        {"RUN1.dat", samples},
        {"RUN1.csv", old_csv}},
       {"RUN1"}, cant_find("RUN1.hdr"), "", 1, {}, bound},
      {"unwritable directory",
       {{"ro/RUN1.hdr", header},
        {"ro/RUN1.dat", samples},
        {"ro", "", file_kind::unwritable_directory}},
       {"ro/RUN1"}, "ERROR: can't write file ro/RUN1.csv\n", "", 1,
       {{"ro/RUN1.csv", "", file_kind::missing}}, bound},
      {"a CSV its user may not write is refused, not renamed over",
       {{"RUN1.hdr", header},
        {"RUN1.dat", samples},
        {"RUN1.csv", old_csv, file_kind::regular, 0444}},
       {"RUN1"}, "ERROR: can't write file RUN1.csv\n", "", 1, {}, bound},
      {"an unwritable directory with a writable CSV: replaced in place",
       {{"ro/RUN1.hdr", header},
        {"ro/RUN1.dat", samples},
        {"ro/RUN1.csv", old_csv, file_kind::regular, 0644},
        {"ro", "", file_kind::unwritable_directory}},
       {"ro/RUN1"}, "", "", 0, {{"ro/RUN1.csv", expected}}, bound},
  };
  // clang-format on
  for (const run_case& c : cases) check(c);
}

}  // namespace
}  // namespace rec2csv_test
