// The names of a run as read from a list, the progress line's text, the
// records of a run on threads that wait for one another, and the rules of
// its names: the folder below a walked root, and ASCII case.
#include "convert/internal/batch.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <string>
#include <vector>

#include "cli/command_line.h"
#include "cli/progress.h"
#include "cli/report.h"
#include "convert/internal/read.h"

namespace rec2csv {
namespace {

// A NUL ends a name and empty names are dropped, so "A", NUL, "B C", NUL, NUL, "-D" gives three
// names. The lengths are given because the literals hold NULs.
TEST(SplitNames, NulSeparatedNamesOfAnyBytes) {
  struct names_case {
    const char* name;
    std::string bytes;
    std::vector<std::string> names;
  };
  // clang-format off
  const names_case cases[] = {
      {"contract example", std::string("A\0B C\0\0-D", 9), {"A", "B C", "-D"}},
      {"a final NUL", std::string("A\0B\0", 4), {"A", "B"}},
      {"newlines and bytes that are not UTF-8 are part of a name",
       std::string("a\nb\0\xff\xfe\0", 7), {"a\nb", "\xff\xfe"}},
      {"nothing", "", {}},
      {"NULs alone", std::string("\0\0", 2), {}},
  };
  // clang-format on
  for (const names_case& c : cases) {
    SCOPED_TRACE(c.name);
    // The entry already there shows that names are appended; the comparison starts after it.
    std::vector<std::string_view> names{"before"};
    split_names(c.bytes, names);
    EXPECT_EQ(std::vector<std::string>(names.begin() + 1, names.end()),
              c.names);
  }
}

// 1200 records in 4 seconds make 300 a second, and the 8800 left take 29 seconds. A rate of 2.5 is
// shown as 3. With no time passed there is no rate. Hours appear when needed: 9999 seconds are
// 2:46:39.
TEST(ProgressText, CountRateAndTimeLeft) {
  struct progress_case {
    std::size_t done, total;
    double seconds;
    const char* text;
  };
  const progress_case cases[] = {
      {1200, 10000, 4.0, "rec2csv: 1200/10000 records, 300/s, 0:29 left"},
      {0, 5, 0.0, "rec2csv: 0/5 records"},
      {5, 5, 2.0, "rec2csv: 5/5 records, 3/s, 0:00 left"},
      {1, 10000, 1.0, "rec2csv: 1/10000 records, 1/s, 2:46:39 left"},
      {10, 7210, 1.0, "rec2csv: 10/7210 records, 10/s, 12:00 left"},
  };
  // Kept from case to case, so each call must replace the text and not add to it.
  std::string text = "old";
  for (const progress_case& c : cases) {
    progress_text(c.done, c.total, c.seconds, text);
    EXPECT_EQ(text, c.text);
  }
}

}  // namespace
}  // namespace rec2csv

namespace rec2csv {
namespace {

// Which earlier record each record of a run on threads waits for, by the
// outputs they share: the CSV's name as typed, or that name without the
// ending of a record's file, in the folder the outputs land in.
TEST(FindMeetings, RecordsWhoseOutputsMeetWaitForTheLastEarlierOne) {
  struct meeting_case {
    const char* name;
    std::vector<batch_item> items;
    bool elsewhere;
    std::vector<std::size_t> after0, after1;
  };
  constexpr std::size_t no = meets_none;
  const auto named = [](std::string_view name) {
    return batch_item{name, no_root, batch_item_kind::record};
  };
  const auto walked = [](std::string_view name, std::size_t root) {
    return batch_item{name, root, batch_item_kind::record};
  };
  // clang-format off
  const meeting_case cases[] = {
      {"contract example: R and R.hdr meet", {named("R"), named("R.hdr"), named("S")},
       false, {no, no, no}, {no, 0, no}},
      {"a name given twice", {named("R"), named("R")}, false, {no, 0}, {no, no}},
      {"the third of three waits for the second",
       {named("R"), named("R.dat"), named("R.csv")}, false,
       {no, no, no}, {no, 0, 1}},
      {"one name in two folders, in place", {named("a/R"), named("b/R")},
       false, {no, no}, {no, no}},
      {"one name in two folders, into one output directory",
       {named("a/R"), named("b/R")}, true, {no, 0}, {no, no}},
      {"walked records keep their folders under the output directory",
       {walked("in/a/R", 3), walked("in/b/R", 3), walked("in/a/R", 3)}, true,
       {no, no, 0}, {no, no, no}},
      {"a walked record meets one named at the top",
       {walked("in/R", 3), named("x/R.hdr")}, true, {no, no}, {no, 0}},
      {"a folder that could not be read meets nothing",
       {named("R"), {"R", no_root, batch_item_kind::unreadable_folder}}, false,
       {no, no}, {no, no}},
  };
  // clang-format on
  for (const meeting_case& c : cases) {
    SCOPED_TRACE(c.name);
    meetings run;
    find_meetings(c.items, c.elsewhere, run);
    EXPECT_EQ(run.after[0], c.after0);
    EXPECT_EQ(run.after[1], c.after1);
    for (std::size_t i = 0; i < c.items.size(); ++i) {
      const bool awaited =
          std::find(c.after0.begin(), c.after0.end(), i) != c.after0.end() ||
          std::find(c.after1.begin(), c.after1.end(), i) != c.after1.end();
      EXPECT_EQ(run.awaited[i], awaited) << i;
    }
  }
}

// Case is folded for ASCII letters alone, as the file systems that fold it
// compare names.
TEST(LowerAscii, OnlyAsciiLettersFold) {
  EXPECT_EQ(lower_ascii('H'), 'h');
  EXPECT_EQ(lower_ascii('h'), 'h');
  EXPECT_EQ(lower_ascii('\xc9'), '\xc9');
}

// The folder below the walked root that -o DIR mirrors, as the contract's
// example has it.
TEST(BelowRoot, TheFolderBelowTheWalkedRoot) {
  EXPECT_EQ(below_root({"in/a/R", 3, batch_item_kind::record}), "a/");
  EXPECT_EQ(below_root({"in/R", 3, batch_item_kind::record}), "");
  EXPECT_EQ(below_root({"x/R", no_root, batch_item_kind::record}), "");
}

}  // namespace
}  // namespace rec2csv

namespace rec2csv {
namespace {

// The report's rows: fields quoted as RFC 4180 has it, the values in 17
// digits where the header was read, and nothing but the name, status,
// message and reason where it was not.
TEST(ReportRow, FieldsQuotedAsASpreadsheetReadsThem) {
  struct field_case {
    std::string field, quoted;
  };
  const field_case fields[] = {
      {"a,b", "\"a,b\""},
      {"say \"hi\"", "\"say \"\"hi\"\"\""},
      {"plain", "plain"},
      {"", ""},
      {"two\nlines", "\"two\nlines\""},
      {"cr\r", "\"cr\r\""},
      {"caf\xc3\xa9 ;'", "caf\xc3\xa9 ;'"},
  };
  for (const field_case& c : fields) {
    std::string row = "x";
    append_csv_field(c.field, row);
    EXPECT_EQ(row, "x" + c.quoted) << c.field;
  }

  record_report example;
  example.read = true;
  example.values = {0.0, 0.5, 1e-6, 0.02};
  example.texts = read_header_texts(
      "RUN1 example record\r\nDecaying pulse, 512 samples of 8 bits\r\n"
      "Generated for the rec2csv README\r\n");
  std::string csv;
  append_report_row("RUN1", 0, example, csv);
  EXPECT_EQ(csv,
            "RUN1,0,,,,0.0000000000000000e+000,5.0000000000000000e-001,"
            "9.9999999999999995e-007,2.0000000000000000e-002,RUN1 example "
            "record,\"Decaying pulse, 512 samples of 8 bits\",Generated for "
            "the rec2csv README\r\n");
  record_report missing;
  missing.message = "ERROR: can't find file a,b.hdr";
  missing.reason = ENOENT;
  csv.clear();
  append_report_row("a,b", 1, missing, csv);
  EXPECT_EQ(csv, std::string("\"a,b\",1,\"ERROR: can't find file a,b.hdr\",") +
                     std::strerror(ENOENT) + ",,,,,,,,\r\n");
}

}  // namespace
}  // namespace rec2csv
