// The names of a run as read from a list, and the progress line's text.
#include "cli/batch.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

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
