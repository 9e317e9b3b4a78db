// End-to-end runs of the built converter: the files as laid out, the
// arguments, and afterwards standard output, the error stream, the status and
// every file.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "cli/command_line.h"
#include "e2e.h"

namespace rec2csv_test {
namespace {

// Runs the built converter on small sets of files and compares what it prints, the status it
// returns and the files it leaves with what is expected. A test fills a table of run_case rows and
// passes them one by one to check(); a row gives, in order, a name, the files laid out, the
// arguments, standard output, the error stream, the status, and the files expected afterwards.
// Messages about a record that cannot be read or written are expected on standard output, while
// warnings, usage errors and overflow reports belong to the error stream. The strings below are
// shared by the tests and are const, so the tests do not depend on their order.
const std::string header = example_header();
const std::string samples = example_samples();
// Nearly every successful row compares with this CSV, whatever the record is called, so the output
// may not depend on the record's name or folder. It fits only a record made of both header and
// samples above; a changed header value needs its own expectation.
const std::string expected = golden("RUN1.csv");
// Text that no conversion writes, so a row can tell an output left alone from one that was opened
// and cut to nothing.
const std::string old_csv = "an earlier file\n";

// Rows that succeed with status 0. The CSV to be replaced has 600 rows of 22 bytes, 13200 in all,
// more than 512 rows of at most 24 bytes can fill, so a converter that wrote over it without
// truncating would leave a visible tail. In the row for 12.hdr the four missing values all come
// from the file's name and are 12, printed as 1.2e+001. The values of 1e-400 lie below the
// smallest subnormal double, about 4.9e-324, and so read as zero.
TEST(Run, ConvertsARecord) {
  // The base name is 100 + 1 + 150 = 251 characters, and 255 with its ending. It is split at a
  // slash so that neither part comes near the 255 that common file systems allow for one name.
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
      {"a base name with non-ASCII letters, in UTF-8",
       {{"Messung-\u00e4.hdr", header}, {"Messung-\u00e4.dat", samples}},
       {"Messung-\u00e4"}, "", "", 0,
       {{"Messung-\u00e4.csv", expected}}},
      {"a three-line header re-parses its own name",
       {{"12.hdr", "a\r\nb\r\nc\r\n"}, {"12.dat", samples}},
       {"12"}, "",
       "rec2csv: warning: 12.hdr, line 4: missing; x_origin is 1.2e+001, y_offset is 1.2e+001, x_step is 1.2e+001, y_scale is 1.2e+001, read from the file's name\n", 0,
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

// A header that --strict refuses converts as it reads, with the CSV it
// always had, and one warning on the error stream names the file, the
// line and the value taken, in the order of the records; -q silences it.
// Windows takes a name such as AUX, com1.txt or CON/R.hdr for a device:
// such a name is never opened, read or written, as only files on disk
// are, even where a file of that name is on the disk. Names are handed to
// the system whole, so that a path beyond the old limit of 260 characters
// converts too.
TEST(Run, WindowsOpensNoDeviceByItsName) {
  // Elsewhere AUX.hdr is an ordinary file, so these records would convert and the rows expecting a
  // failure would not hold.
  if (!target_is_windows()) {
    GTEST_SKIP() << "only Windows takes names such as AUX for devices";
  }
  // Three folders of 100 characters, their slashes and RUN1 make 307 characters before any ending,
  // past 260 even as a relative path, while each part stays short enough for the file system.
  const std::string deep = std::string(100, 'a') + "/" + std::string(100, 'b') +
                           "/" + std::string(100, 'c') + "/RUN1";
  // Unlike the texts of cant_find() and cant_write(), this one is expected on the error stream: it
  // concerns the list of names, not a record.
  const std::string cant_read = "rec2csv: can't read the names in ";
  // clang-format off
  const run_case cases[] = {
      {"a record named like a device",
       record("AUX"), {"AUX"}, cant_find("AUX.hdr"), "", 1, {}},
      {"in any case, with an extension",
       record("com1.x"), {"com1.x"}, cant_find("com1.x.hdr"), "", 1, {}},
      {"the superscript digits too, with a folder's name",
       record("data/lpt\u00b9"), {"data/lpt\u00b9"},
       cant_find("data/lpt\u00b9.hdr"), "", 1, {}},
      {"a record in a folder named like a device",
       record("CON/R"), {"CON/R"}, cant_find("CON/R.hdr"), "", 1, {}},
      {"a wildcard's match named like a device",
       records({record("Nul"), record("RUN1")}), {"*.hdr"},
       // As for any typed name of no header: no Nul.hdr is there to read.
       cant_find("Nul.hdr.hdr"), "", 1, {{"RUN1.csv", expected}}},
      {"an output directory named like a device",
       record("RUN1"), {"-o", "prn", "RUN1"}, cant_write("prn/RUN1.csv"), "",
       1, {}},
      {"a list of failures named like a device",
       {}, {"--failed=NUL.txt", "missing"},
       cant_find("missing.hdr") + cant_write("NUL.txt"), "", 1, {}},
      {"a name list named like a device",
       {}, {"--files0-from=COM1"}, "", cant_read + "COM1\n", 1, {}},
      {"a path beyond 260 characters",
       record(deep), {deep}, "", "", 0, {{deep + ".csv", expected}}},
  };
  // clang-format on
  for (const run_case& c : cases) check(c);
}

// Each of the two odd headers is paired with its warning and the CSV it must still give. In the
// threaded row the arguments are a/shot_0003, MISSING, C and B, so the first warning must come
// before the one for B however the three threads finish, and the status 1 comes from MISSING
// alone, since a warning does not change the status. The record D has a header that would warn but
// no samples, and then only its failure is told.
TEST(Run, AHeaderThatStrictRefusesConvertsWithAWarning) {
  // The example's lines with every x taken as 0.
  std::string x_zero;
  // Rebuilds each row with x replaced and y kept. In a row such as 1.000e-006,5.000e-001 the comma
  // is at 10 and end is 22, so the 12 characters from the comma through the newline are copied
  // after 0.000e+000. Every row of expected must end in a newline, because end is where the next
  // row starts and what moves the loop forward.
  for (std::size_t at = 0; at < expected.size();) {
    const std::size_t comma = expected.find(',', at);
    const std::size_t end = expected.find('\n', comma) + 1;
    x_zero += "0.000e+000" + expected.substr(comma, end - comma);
    at = end;
  }
  const std::string word_step = header_of("0", "0.5", "abc", "0.02");
  // The warning gives the header's path as typed, folder included, with the value that the
  // conversion used in place of the word.
  const std::string word_warning =
      "rec2csv: warning: a/shot_0003.hdr, line 6: \"abc\" holds no number; "
      "x_step is 0\n";
  // The number before the unit is read as 0.02, the example's own scale, so the CSV must equal
  // expected byte for byte and the warning is the sole difference.
  const std::string units = header_of("0", "0.5", "1e-6", "0.02 V");
  const std::string units_warning =
      "rec2csv: warning: B.hdr, line 7: \"0.02 V\" holds more than a number; "
      "y_scale is 2.0e-002\n";
  // clang-format off
  const run_case cases[] = {
      {"a word for x_step gives x 0, as it always did",
       record_of("a/shot_0003", word_step), {"a/shot_0003"}, "", word_warning, 0,
       {{"a/shot_0003.csv", x_zero}}},
      {"units after a number change no value",
       record_of("B", units), {"B"}, "", units_warning, 0,
       {{"B.csv", expected}}},
      {"-q says no warning", record_of("B", units), {"-q", "B"}, "", "", 0,
       {{"B.csv", expected}}},
      {"--quiet too, on threads", record_of("B", units), {"B", "--quiet", "-j", "2"},
       "", "", 0, {{"B.csv", expected}}},
      {"on threads, in the order of the records, around a failure",
       records({record_of("a/shot_0003", word_step), record_of("B", units),
                record_of("C", header)}),
       {"-j", "3", "a/shot_0003", "MISSING", "C", "B"},
       cant_find("MISSING.hdr"), word_warning + units_warning, 1,
       {{"a/shot_0003.csv", x_zero}, {"C.csv", expected}, {"B.csv", expected}}},
      {"a record that fails says no warning",
       {{"D.hdr", units}}, {"D"}, cant_find("D.dat"), "", 1, {}},
      {"--strict refuses it instead", record_of("B", units), {"--strict", "B"},
       "ERROR: improper header format in B.hdr, line 7\n", "", 1, {}},
  };
  // clang-format on
  for (const run_case& c : cases) check(c);
}

// --report writes one row a record, in the run's order, on threads too:
// how it ended, the message, the system's reason, the warning, the values
// and the header's lines; -q keeps the warning from the error stream alone.
TEST(Run, TheReportHasARowForEveryRecord) {
  // Twelve columns. A row that has nothing for a column still writes its commas: after the reason,
  // the row for MISSING has eight empty fields, for the warning, four values and three lines. Rows
  // end in CR LF, whereas the converted CSV files end theirs in a bare newline.
  const std::string title =
      "name,status,message,reason,warning,x_origin,y_offset,x_step,y_scale,"
      "line1,line2,line3\r\n";
  // The last seven columns for a record with the example's header. Values have 17 significant
  // digits, enough to read back the same double, which is why 1e-6 appears as
  // 9.9999999999999995e-007. The second header line contains a comma and is therefore quoted.
  const std::string example_values =
      "0.0000000000000000e+000,5.0000000000000000e-001,"
      "9.9999999999999995e-007,2.0000000000000000e-002,RUN1 example record,"
      "\"Decaying pulse, 512 samples of 8 bits\",Generated for the rec2csv "
      "README\r\n";
  const std::string word_step = header_of("0", "0.5", "abc", "0.02");
  // The warning field is quoted and its inner quotes are doubled, as CSV requires; it leaves out
  // the prefix that the error stream puts before the same text. This header's first line is
  // followed by two empty ones, hence the two commas at the end.
  const std::string warned =
      "W,0,,,\"W.hdr, line 6: \"\"abc\"\" holds no number; x_step is 0\","
      "0.0000000000000000e+000,5.0000000000000000e-001,"
      "0.0000000000000000e+000,2.0000000000000000e-002,test record,,\r\n";
  // Rows follow the arguments A, W, MISSING, x/A. The last one fails because A has already written
  // out/A.csv in this run, yet it shows all the header's values, as its header was read; MISSING
  // had no header to read and shows none.
  const std::string report = title + "A,0,,,," + example_values + warned +
                             "MISSING,1,ERROR: can't find file MISSING.hdr,"
                             "No such file or directory,,,,,,,,\r\n" +
                             "x/A,1,ERROR: can't write file out/A.csv,File "
                             "exists,," +
                             example_values;
  const std::string warning =
      "rec2csv: warning: W.hdr, line 6: \"abc\" holds no number; x_step is "
      "0\n";
  std::string x_zero;
  // The same rewriting as in the test of the warnings: W has a step of 0 and otherwise the
  // example's values, so only the x column changes.
  for (std::size_t at = 0; at < expected.size();) {
    const std::size_t comma = expected.find(',', at);
    const std::size_t end = expected.find('\n', comma) + 1;
    x_zero += "0.000e+000" + expected.substr(comma, end - comma);
    at = end;
  }
  // A and x/A share their last part on purpose, so that with -o out both aim at out/A.csv. The
  // directory has to be laid out, since the converter does not create it; the row with -o none
  // shows what happens without one.
  const auto files = records({record("A"),
                              record("x/A"),
                              record_of("W", word_step),
                              {{"out", "", file_kind::directory}}});
  const std::vector<std::string> names = {"A", "W", "MISSING", "x/A"};
  // Takes the options by value because it appends the names to them. The names go last, so an
  // option whose operand is a separate argument, such as -o, must have it within the options or it
  // would take the first name instead.
  const auto args = [&](std::vector<std::string> options) {
    options.insert(options.end(), names.begin(), names.end());
    return options;
  };
  // In the order of the arguments: MISSING is third and x/A fourth. The threaded row expects the
  // same text.
  const std::string out = cant_find("MISSING.hdr") + cant_write("out/A.csv");
  // Shared by the sequential and the threaded row, so the report must be the same byte for byte
  // with -j 3, and with -q, which empties the error stream but not the warning column.
  const std::vector<file_spec> written = {
      {"out/A.csv", expected}, {"out/W.csv", x_zero}, {"rep.csv", report}};
  // clang-format off
  const run_case cases[] = {
      {"one by one", files, args({"--report=rep.csv", "-o", "out"}), out,
       warning, 1, written},
      {"on threads, with -q", files,
       args({"-q", "-j", "3", "--report", "rep.csv", "-o", "out"}), out, "", 1,
       written},
      {"an output directory that is not there",
       record("A"), {"-o", "none", "--report=rep.csv", "A"},
       cant_write("none/A.csv"), "", 1,
       {{"rep.csv", title + "A,1,ERROR: can't write file none/A.csv,No such "
                            "file or directory,," + example_values}}},
      {"a report that cannot be written fails the run", record("A"),
       {"--report=no/rep.csv", "A"}, cant_write("no/rep.csv"), "", 1,
       {{"A.csv", expected}}},
      {"--report without a file is a usage error", record("A"),
       {"A", "--report"}, "",
       "rec2csv: option '--report' requires a file\n" + std::string(rec2csv::usage_line) +
           "Try 'rec2csv --help' for more information.\n", 1, {}},
  };
  // clang-format on
  for (const run_case& c : cases) check(c);
}

// Overflow ends a record with status 132 and a report on the error stream. What stood in the CSV
// before is gone in every row, and only the lines ahead of the overflow are there: three when
// sample 3 overflows, none when a header value is itself infinite. The value -1D309 also checks
// that D is read as an exponent letter.
TEST(Run, StopsAtTheFirstValueOutsideTheDoubleRange) {
  // A sample byte of 0x80 stands for code 0, so with offset 0 it gives y = 0 under any finite
  // scale. Byte 0 stands for -128, and -128 * 1e307 = -1.28e309 is past the largest double, about
  // 1.8e308; the overflow thus falls exactly at index 3, after the lines for x = 0, 1 and 2.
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

// The whole error stream for an option that is not known. A command line without a base name
// prints the usage line alone, without the first and last parts built here.
std::string unknown_option(const std::string& option) {
  return "rec2csv: unknown option '" + option + "'\n" +
         std::string(rec2csv::usage_line) +
         "Try 'rec2csv --help' for more information.\n";
}

// Records are laid out even where nothing should be converted, so that a run which went on after
// --help or a usage error would leave a CSV file to be noticed. The record called (null) serves
// the same end: some C libraries print a null string that way, and a missing name formatted so
// would find this record.
TEST(Run, CommandLine) {
  const std::string usage(rec2csv::usage_text);
  const std::string usage_line(rec2csv::usage_line);
  // The macro has to expand to a string literal, as it is joined to its neighbours by the
  // compiler.
  const std::string version = "rec2csv " REC2CSV_PROJECT_VERSION "\n";
  // clang-format off
  const run_case cases[] = {
      {"--help prints the usage text", record("RUN1"),
       {"--help"}, usage, "", 0, {}},
      {"-h prints the usage text", record("RUN1"),
       {"-h"}, usage, "", 0, {}},
      {"--help before a base name converts nothing", record("RUN1"),
       {"--help", "RUN1"}, usage, "", 0, {}},
      {"--version prints the version", record("RUN1"),
       {"--version"}, version, "", 0, {}},
      {"-- ends the options", record("--help"),
       {"--", "--help"}, "", "", 0, {{"--help.csv", expected}}},
      {"a path reaches a record named like an option", record("--help"),
       {"./--help"}, "", "", 0, {{"--help.csv", expected}}},
      {"--help after a base name converts nothing", record("RUN1"),
       {"RUN1", "--help"}, usage, "", 0, {}},
      {"-V prints the version", record("RUN1"),
       {"-V"}, version, "", 0, {}},
      {"an unknown option is a usage error that converts nothing",
       records({record("RUN1"), record("-v")}),
       {"RUN1", "-v"}, "", unknown_option("-v"), 1, {}},
      {"an unknown long option before the base names", record("RUN1"),
       {"--verbose", "RUN1"}, "", unknown_option("--verbose"), 1, {}},
      {"options after -- are base names", records({record("A"), record("-v")}),
       {"A", "--", "-v"}, "", "", 0,
       {{"A.csv", expected}, {"-v.csv", expected}}},
      {"no base name is a usage error that touches nothing",
       record("(null)"),
       {}, "", usage_line, 1, {{"(null).csv", "", file_kind::missing}}},
      {"-- alone is a usage error", record("RUN1"),
       {"--"}, "", usage_line, 1, {}},
  };
  // clang-format on
  for (const run_case& c : cases) check(c);
}

// The status is that of the first failure in the order of the arguments, not the largest or the
// last: OVER before MISSING gives 132, MISSING before OVER gives 1. The two messages go to
// different streams, so each expected text stays the same in both orders. A record named twice
// simply overwrites its own CSV here; with -o the second one fails.
TEST(Run, SeveralRecordsConvertInTurn) {
  // A y_scale of 1e400 reads as infinity, so the record stops before its first line and leaves an
  // empty CSV file, which the rows list as such.
  const std::string overflowing = header_of("0", "0", "1", "1e400");
  // In a run of several records, the report names the record.
  const std::string overflow_named =
      std::string(overflow_report) +
      "rec2csv: the overflow above is in the record OVER\n";
  // clang-format off
  const run_case cases[] = {
      {"every record converted", records({record("A"), record("B")}),
       {"A", "B"}, "", "", 0,
       {{"A.csv", expected}, {"B.csv", expected}}},
      {"a failed record does not stop the others",
       records({record("A"), record("B")}),
       {"A", "MISSING", "B"}, cant_find("MISSING.hdr"), "", 1,
       {{"A.csv", expected}, {"B.csv", expected}}},
      {"the first failure gives the status: overflow",
       records({record_of("OVER", overflowing), record("B")}),
       {"OVER", "MISSING", "B"}, cant_find("MISSING.hdr"), overflow_named,
       132, {{"OVER.csv", ""}, {"B.csv", expected}}},
      {"the first failure gives the status: a missing file",
       records({record_of("OVER", overflowing)}),
       {"MISSING", "OVER"}, cant_find("MISSING.hdr"), overflow_named, 1,
       {{"OVER.csv", ""}}},
      {"a record named twice is converted twice", record("A"),
       {"A", "A"}, "", "", 0, {{"A.csv", expected}}},
      {"--sync converts the same, a failure still failing",
       records({record("A"), record("B")}),
       {"A", "--sync", "MISSING", "B"}, cant_find("MISSING.hdr"), "", 1,
       {{"A.csv", expected}, {"B.csv", expected}}},
  };
  // clang-format on
  for (const run_case& c : cases) check(c);
}

// The loop builds the arguments, the files and the expected result side by side, so a record's
// position is the same in each. Of the 300 records, 4 are missing, 1 overflows and 295 convert.
TEST(Run, ManyRecordsSayTheirMessagesInTheirOrder) {
  // Several batches of new files, with failures and an overflow among
  // them: every message comes where a run of one record at a time puts it.
  const std::string overflowing = header_of("0", "0", "1", "1e400");
  // One list of files for each record that exists. A missing record is in args and out but not
  // here, nor in changed.
  std::vector<std::vector<file_spec>> laid_out;
  std::vector<std::string> args;
  std::vector<file_spec> changed;
  std::string out;
  for (int i = 0; i < 300; ++i) {
    std::string base = "R";
    base += std::to_string(i);
    // True for 5, 102, 199 and 296, which spreads the failures over the run. The number 150 leaves
    // 53 on division by 97, so it reaches the overflow branch below.
    if (i % 97 == 5) {
      args.push_back(base);
      out += cant_find(base + ".hdr");
    } else if (i == 150) {
      // The overflow comes from the header, so the CSV file is created but stays empty.
      laid_out.push_back(record_of(base, overflowing));
      args.push_back(base);
      changed.push_back({base + ".csv", ""});
    } else {
      laid_out.push_back(record(base));
      args.push_back(base);
      changed.push_back({base + ".csv", expected});
    }
  }
  // The case takes one flat list, so the lists of the single records are joined in their order.
  std::vector<file_spec> files;
  for (const auto& one : laid_out)
    files.insert(files.end(), one.begin(), one.end());
  // The status is 1 and not 132, because R5 is missing and comes before the overflow of R150.
  check({"300 records", files, args, out,
         std::string(overflow_report) +
             "rec2csv: the overflow above is in the record R150\n",
         1, changed});
}

// The same picture is expected for examples/RUN1, A, -B and --plot, so a drawing may hold nothing
// taken from the record's name or path. Where the samples are missing, an older picture must
// survive, which means it may not be opened before the record has been read.
TEST(Run, PlotDrawsEachRecordBesideItsCsv) {
  // The example's picture is the README's, so this also holds the README
  // to what the converter draws, on every platform.
  const std::string picture = documentation("RUN1.svg");
  // clang-format off
  const run_case cases[] = {
      {"--plot converts as without it and draws the record",
       record("examples/RUN1"),
       {"--plot", "examples/RUN1"}, "", "", 0,
       {{"examples/RUN1.csv", expected}, {"examples/RUN1.svg", picture}}},
      {"--plot with several records and --",
       records({record("A"), record("-B")}),
       {"--plot", "--", "A", "-B"}, "", "", 0,
       {{"A.csv", expected}, {"A.svg", picture}, {"-B.csv", expected},
        {"-B.svg", picture}}},
      {"a failed record writes no picture and keeps the old one",
       {{"RUN1.hdr", header}, {"RUN1.svg", "old picture"}},
       {"--plot", "RUN1"}, cant_find("RUN1.dat"), "", 1, {}},
      {"--plot after a base name draws it too", record("RUN1"),
       {"RUN1", "--plot"}, "", "", 0,
       {{"RUN1.csv", expected}, {"RUN1.svg", picture}}},
      {"--plot between base names draws both",
       records({record("A"), record("B")}),
       {"A", "--plot", "B"}, "", "", 0,
       {{"A.csv", expected}, {"A.svg", picture}, {"B.csv", expected},
        {"B.svg", picture}}},
      {"a record named like an option draws after --", record("--plot"),
       {"--plot", "--", "--plot"}, "", "", 0,
       {{"--plot.csv", expected}, {"--plot.svg", picture}}},
  };
  // clang-format on
  for (const run_case& c : cases) check(c);
}

// With -o, a record's folder is dropped and its last part names the outputs, so different records
// can meet at one file. A CSV file from before the run is replaced, but one that this run has
// written is not: a/RUN1 then b/RUN1 leaves the first one's out/RUN1.csv, and the second fails
// with status 1. The converter does not create the directory, and each record then reports its own
// failure.
TEST(Run, OutputDirectoryTakesTheOutputs) {
  const std::string picture = documentation("RUN1.svg");
  const file_spec out_dir{"out", "", file_kind::directory};
  // The second header starts x at 1 instead of 0 and has other scales, so its CSV differs from
  // expected and the comparison shows which of the two records wrote out/RUN1.csv.
  std::vector<file_spec> two_of_a_name = records(
      {record("a/RUN1"), record_of("b/RUN1", header_of("1", "0", "1", "1"))});
  two_of_a_name.push_back(out_dir);
  // clang-format off
  const run_case cases[] = {
      {"-o writes the CSV file there under the record's own name",
       records({record("in/RUN1"), {out_dir}}),
       {"-o", "out", "in/RUN1"}, "", "", 0,
       {{"out/RUN1.csv", expected}, {"in/RUN1.csv", "", file_kind::missing}}},
      {"--output-dir= after the base names, with --plot",
       records({record("in/RUN1"), {out_dir}}),
       {"in/RUN1", "--plot", "--output-dir=out/"}, "", "", 0,
       {{"out/RUN1.csv", expected}, {"out/RUN1.svg", picture},
        {"in/RUN1.csv", "", file_kind::missing},
        {"in/RUN1.svg", "", file_kind::missing}}},
      {"inputs in a read-only directory are only read",
       records({record("ro/RUN1"), record("ro/RUN2"),
                {{"ro", "", file_kind::unwritable_directory}, out_dir}}),
       {"--output-dir", "out", "ro/RUN1", "ro/RUN2.hdr"}, "", "", 0,
       {{"out/RUN1.csv", expected}, {"out/RUN2.csv", expected},
        {"ro/RUN1.csv", "", file_kind::missing}}},
      {"an existing CSV file there is replaced whole",
       records({record("RUN1"), {out_dir, {"out/RUN1.csv", old_csv}}}),
       {"-o", "out", "RUN1"}, "", "", 0, {{"out/RUN1.csv", expected}}},
      {"a failed record leaves the CSV file there as it was",
       {{"RUN1.hdr", header}, out_dir, {"out/RUN1.csv", old_csv}},
       {"-o", "out", "RUN1"}, cant_find("RUN1.dat"), "", 1, {}},
      {"a second record of the same file name fails, the first's stays",
       two_of_a_name,
       {"-o", "out", "a/RUN1", "b/RUN1"}, cant_write("out/RUN1.csv"), "", 1,
       {{"out/RUN1.csv", expected}}},
      {"so does a record named twice",
       records({record("RUN1"), {out_dir}}),
       {"-oout", "RUN1", "RUN1.hdr"}, cant_write("out/RUN1.csv"), "", 1,
       {{"out/RUN1.csv", expected}}},
      {"a directory that does not exist: every record fails",
       records({record("A"), record("B")}),
       {"-o", "missing", "A", "B"},
       cant_write("missing/A.csv") + cant_write("missing/B.csv"), "", 1,
       {{"missing", "", file_kind::missing}}},
      {"a file in place of the directory", records({record("A"), {{"out", "x"}}}),
       {"-o", "out", "A"}, cant_write("out/A.csv"), "", 1, {}},
      {"-o without a directory is a usage error", record("RUN1"),
       {"RUN1", "-o"}, "",
       "rec2csv: option '-o' requires a directory\n" +
           std::string(rec2csv::usage_line) +
           "Try 'rec2csv --help' for more information.\n",
       1, {}},
  };
  // clang-format on
  for (const run_case& c : cases) check(c);
}

TEST(Run, TheEndingOfAnInputNamesTheRecord) {
  // Decides the expectations for upper-case endings. On Windows RUN1.DAT and RUN1.CSV both name
  // RUN1, which converts twice into the same file with status 0; elsewhere each is a record of its
  // own that is not found, giving two messages and status 1.
  const bool windows = target_is_windows();
  // Named vectors, because the rows choose between them with a conditional expression, whose
  // operands cannot be braced lists.
  const std::vector<file_spec> changed = {{"RUN1.csv", expected}};
  const std::vector<file_spec> none;
  // clang-format off
  const run_case cases[] = {
      {"BASE.hdr names BASE", record("RUN1"),
       {"RUN1.hdr"}, "", "", 0, {{"RUN1.csv", expected}}},
      {"BASE.dat names BASE", record("sub/RUN1"),
       {"sub/RUN1.dat"}, "", "", 0, {{"sub/RUN1.csv", expected}}},
      {"a header of the name as typed comes first",
       records({record("RUN1"), record("RUN1.hdr")}),
       {"RUN1.hdr"}, "", "", 0, {{"RUN1.hdr.csv", expected}}},
      {"no header under either name: the name as typed is reported",
       {{"RUN1.dat", samples}},
       {"RUN1.dat"}, cant_find("RUN1.dat.hdr"), "", 1, {}},
      {"BASE.csv names BASE", record("RUN1"),
       {"RUN1.csv"}, "", "", 0, {{"RUN1.csv", expected}}},
      {"BASE.svg names BASE", record("sub/RUN1"),
       {"sub/RUN1.svg"}, "", "", 0, {{"sub/RUN1.csv", expected}}},
      {"BASE.svg with --plot draws BASE", record("RUN1"),
       {"--plot", "RUN1.svg"}, "", "", 0,
       {{"RUN1.csv", expected}, {"RUN1.svg", documentation("RUN1.svg")}}},
      {"a header of the name as typed comes first: .csv",
       records({record("RUN1"), record("RUN1.csv")}),
       {"RUN1.csv"}, "", "", 0, {{"RUN1.csv.csv", expected}}},
      {"no header under either name: .csv as typed is reported",
       {{"RUN1.dat", samples}},
       {"RUN1.csv"}, cant_find("RUN1.csv.hdr"), "", 1, {}},
      {"other endings are kept", record("RUN1"),
       {"RUN1.txt"}, cant_find("RUN1.txt.hdr"), "", 1, {}},
      // Where names fold case, an upper-case ending names the record too.
      {"BASE.HDR names BASE where names fold case", record("RUN1"),
       {"RUN1.HDR"}, windows ? "" : cant_find("RUN1.HDR.hdr"), "",
       windows ? 0 : 1, windows ? changed : none},
      {"BASE.DAT and BASE.CSV too", record("RUN1"),
       {"RUN1.DAT", "RUN1.CSV"}, windows ? "" : cant_find("RUN1.DAT.hdr") +
       cant_find("RUN1.CSV.hdr"), "", windows ? 0 : 1,
       windows ? changed : none},
  };
  // clang-format on
  for (const run_case& c : cases) check(c);
}

}  // namespace
}  // namespace rec2csv_test
