// The command line as the parser reads it; the end-to-end tables run the
// same lines through the binary.
#include <gtest/gtest.h>

#include <algorithm>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "cli/command_line.h"

namespace rec2csv {
namespace {

// One command line and what the parser must make of it. The members from wrong on have defaults,
// so a row that converts can stop after its base names. Which members count depends on what: plot,
// bases and output_dir are compared for convert, problem for usage_error, and wrong for all rows.
struct cli_case {
  const char* name;
  std::vector<const char*> arguments;  // after the program's name
  action what;
  bool plot;
  std::vector<std::string> bases;  // the base names, in order, for convert
  std::string wrong = {};          // with usage_error
  // A usage_error row that names no problem therefore expects no_record, as for --plot without a
  // base name.
  usage_problem problem = usage_problem::no_record;
  // Empty when no directory is given. An empty directory cannot be mistaken for that, because
  // typing one is a usage error.
  std::string output_dir = {};
};

// Copies the views into strings, so that the result can be compared with the expected bases and
// does not depend on line staying alive.
std::vector<std::string> base_names(const command_line& line) {
  const std::span<const std::string_view> names = all_names(line.names);
  return {names.begin(), names.end()};
}

// Whether every name of `line` is one of the arguments itself, not a copy.
bool names_point_into(std::span<const char* const> arguments,
                      const command_line& line) {
  // The search compares the address each view starts at with the argument pointers. A copy with
  // the same text lies elsewhere in memory and makes the result false; an empty list of names
  // gives true.
  const std::span<const std::string_view> names = all_names(line.names);
  return std::all_of(names.begin(), names.end(), [&](std::string_view name) {
    return std::find(arguments.begin(), arguments.end(), name.data()) !=
           arguments.end();
  });
}

// The first argument that settles the matter decides: --help before -x gives help, -x before
// --help a usage error. An option's value is taken whatever it looks like. In A --output-dir -- -o
// two -- -o B the first -- is the directory, -o two replaces it, and the second -- ends the
// options, which leaves A, -o and B as names and two as the directory.
TEST(ParseCommandLine, OptionsAnywhereUntilTheEndOfOptions) {
  // clang-format off
  const cli_case cases[] = {
      {"contract example: an option after a base name", {"RUN1", "--plot"},
       action::convert, true, {"RUN1"}},
      {"contract example: -- ends the options", {"--", "--help"},
       action::convert, false, {"--help"}},
      {"contract example: an unknown option", {"-v", "RUN1"},
       action::usage_error, false, {}, "-v", usage_problem::unknown_option},
      {"contract example: options without a base name", {"--plot"},
       action::usage_error, true, {}},
      {"one base name", {"RUN1"}, action::convert, false, {"RUN1"}},
      {"--plot between base names", {"A", "--plot", "B"},
       action::convert, true, {"A", "B"}},
      {"--help", {"--help"}, action::help, false, {}},
      {"-h", {"-h"}, action::help, false, {}},
      {"--help after a base name", {"RUN1", "--help"},
       action::help, false, {}},
      {"--version", {"--version"}, action::version, false, {}},
      {"-V", {"RUN1", "-V"}, action::version, false, {}},
      {"the first of --help and an unknown option decides",
       {"--help", "-x"}, action::help, false, {}},
      {"an unknown option before --help", {"-x", "--help"},
       action::usage_error, false, {}, "-x", usage_problem::unknown_option},
      {"an unknown long option after a base name", {"RUN1", "--plots"},
       action::usage_error, false, {}, "--plots", usage_problem::unknown_option},
      {"options are matched whole", {"-hV"},
       action::usage_error, false, {}, "-hV", usage_problem::unknown_option},
      {"a lone dash is a base name", {"-"}, action::convert, false, {"-"}},
      {"a path reaches a name like an option", {"./--plot"},
       action::convert, false, {"./--plot"}},
      {"nothing", {}, action::usage_error, false, {}},
      {"-- alone", {"--"}, action::usage_error, false, {}},
      {"a second -- is a base name", {"--", "--"},
       action::convert, false, {"--"}},
      {"options after -- are base names", {"A", "--", "-v", "--plot", "-V"},
       action::convert, false, {"A", "-v", "--plot", "-V"}},
      {"--plot before -- still counts", {"--plot", "--", "-B"},
       action::convert, true, {"-B"}},
      {"contract example: -o and its directory", {"-o", "out", "RUN1"},
       action::convert, false, {"RUN1"}, {}, {}, "out"},
      {"--output-dir after the base names", {"A", "B", "--output-dir", "out"},
       action::convert, false, {"A", "B"}, {}, {}, "out"},
      {"--output-dir=DIR", {"--output-dir=out dir", "A"},
       action::convert, false, {"A"}, {}, {}, "out dir"},
      {"-oDIR", {"-oout", "A"}, action::convert, false, {"A"}, {}, {}, "out"},
      {"the directory may look like an option", {"-o", "--plot", "A"},
       action::convert, false, {"A"}, {}, {}, "--plot"},
      {"the last directory counts", {"-o", "one", "A", "-o", "two"},
       action::convert, false, {"A"}, {}, {}, "two"},
      {"-o after -- is a base name", {"A", "--", "-o", "out"},
       action::convert, false, {"A", "-o", "out"}},
      {"-o without a directory", {"A", "-o"},
       action::usage_error, false, {}, "-o", usage_problem::missing_directory},
      {"-o with an empty directory", {"-o", "", "A"},
       action::usage_error, false, {}, "-o", usage_problem::missing_directory},
      {"--output-dir= with an empty directory", {"--output-dir=", "A"},
       action::usage_error, false, {}, "--output-dir=",
       usage_problem::missing_directory},
      {"-o and a directory, but no base name", {"-o", "out"},
       action::usage_error, false, {}},
      {"base names around options and after --, in order",
       {"A", "-o", "out", "B", "--plot", "C", "--", "D", "-o", "E"},
       action::convert, true, {"A", "B", "C", "D", "-o", "E"}, {}, {}, "out"},
      {"a directory named -- ends no options", {"-o", "--", "A", "--plot"},
       action::convert, true, {"A"}, {}, {}, "--"},
      {"--output-dir given twice around -- as its value",
       {"A", "--output-dir", "--", "-o", "two", "--", "-o", "B"},
       action::convert, false, {"A", "-o", "B"}, {}, {}, "two"},
      {"a base name like the directory", {"out", "-o", "out"},
       action::convert, false, {"out"}, {}, {}, "out"},
  };
  // clang-format on
  for (const cli_case& c : cases) {
    SCOPED_TRACE(c.name);
    // The parser expects the program's name in front, as main receives it, and must not count it
    // among the base names.
    std::vector<const char*> argv{"rec2csv"};
    argv.insert(argv.end(), c.arguments.begin(), c.arguments.end());
    const command_line line = parse_command_line(argv);
    EXPECT_EQ(line.what, c.what);
    // Checked for all rows, so a line that converts must also leave wrong empty.
    EXPECT_EQ(line.wrong, c.wrong);
    // Rows for help and version have nothing further to compare; the values they give for plot and
    // bases only fill their places.
    if (c.what == action::convert) {
      EXPECT_EQ(line.plot, c.plot);
      EXPECT_EQ(base_names(line), c.bases);
      EXPECT_EQ(all_names(line.names).size(), c.bases.size());
      // Names are to be views of the arguments, so argv must outlive line.
      EXPECT_TRUE(names_point_into(argv, line));
      EXPECT_EQ(line.output_dir, c.output_dir);
    } else if (c.what == action::usage_error) {
      EXPECT_EQ(line.problem, c.problem);
    }
  }
}

// The option is tried after a base name, behind the -- that ends the options, and not at all.
TEST(ParseCommandLine, SyncAnywhereBeforeTheEndOfOptions) {
  const std::vector<const char*> after{"rec2csv", "A", "--sync"};
  EXPECT_TRUE(parse_command_line(after).sync);
  // Here --sync is the base name of a record, so the line converts and the flag must stay off.
  const std::vector<const char*> ended{"rec2csv", "--", "--sync"};
  EXPECT_FALSE(parse_command_line(ended).sync);
  const std::vector<const char*> without{"rec2csv", "--plot", "A"};
  EXPECT_FALSE(parse_command_line(without).sync);
}

// Like the table above, but for the number of digits and the strict flag. Both are compared for
// rows that convert; the 0 or 4 in a usage_error row has no effect.
struct digits_case {
  const char* name;
  std::vector<const char*> arguments;  // after the program's name
  action what;
  int digits;
  bool strict;
  std::vector<std::string> bases;
  // For a number out of range this is the number itself, as in 1 for --digits=1. When the number
  // is absent altogether it is the option, --digits.
  std::string wrong = {};
  usage_problem problem = usage_problem::no_record;
};

// The rows mark out the range: 2 and 17 are accepted, 1 and 18 refused, and 4 is the default. The
// length counts as well as the value, so 02 is read as 2 but 017 is refused although it equals 17.
// An empty number is a wrong one, not a missing one, and of two given the last counts.
TEST(ParseCommandLine, DigitsAndStrict) {
  // clang-format off
  const digits_case cases[] = {
      {"contract example: --digits and its number", {"--digits", "17", "RUN1"},
       action::convert, 17, false, {"RUN1"}},
      {"contract example: one digit is too few", {"--digits=1", "RUN1"},
       action::usage_error, 4, false, {}, "1", usage_problem::wrong_digits},
      {"the default", {"RUN1"}, action::convert, 4, false, {"RUN1"}},
      {"--strict and --digits=N between base names",
       {"A", "--strict", "--digits=02", "B"},
       action::convert, 2, true, {"A", "B"}},
      {"the number is no base name, whatever it looks like",
       {"--digits", "9", "--digits", "16", "A"},
       action::convert, 16, false, {"A"}},
      {"18 is too many", {"--digits", "18", "A"},
       action::usage_error, 0, false, {}, "18", usage_problem::wrong_digits},
      {"a number of three characters", {"--digits", "017", "A"},
       action::usage_error, 0, false, {}, "017", usage_problem::wrong_digits},
      {"an empty number", {"--digits=", "A"},
       action::usage_error, 0, false, {}, "", usage_problem::wrong_digits},
      {"no number", {"A", "--digits"},
       action::usage_error, 4, false, {}, "--digits",
       usage_problem::missing_digits},
      {"--digits after -- is a base name", {"A", "--", "--digits", "--strict"},
       action::convert, 4, false, {"A", "--digits", "--strict"}},
      {"options are matched whole", {"--strictly", "A"},
       action::usage_error, 4, false, {}, "--strictly",
       usage_problem::unknown_option},
  };
  // clang-format on
  for (const digits_case& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<const char*> argv{"rec2csv"};
    argv.insert(argv.end(), c.arguments.begin(), c.arguments.end());
    const command_line line = parse_command_line(argv);
    EXPECT_EQ(line.what, c.what);
    EXPECT_EQ(line.wrong, c.wrong);
    if (c.what == action::convert) {
      EXPECT_EQ(line.digits, c.digits);
      EXPECT_EQ(line.strict, c.strict);
      EXPECT_EQ(base_names(line), c.bases);
    } else {
      // Reached for usage errors alone, because the table has no row for help or version; such a
      // row would need a branch of its own.
      EXPECT_EQ(line.problem, c.problem);
    }
  }
}

// With --files0-from a line converts even without a base name, since the names come later; the
// parser keeps the file's name and does not read it. For a bad value wrong holds the argument with
// the option in it as typed: -j for -j x, but -j4097 when the number is attached.
TEST(ParseCommandLine, OptionsOfManyRecords) {
  struct many_case {
    const char* name;
    std::vector<const char*> arguments;
    action what;
    std::vector<std::string> bases;
    bool recursive = false;
    // A row without -j expects one thread. 0 is a valid number in its own right and is passed on
    // as 0, and 4096 is the largest accepted.
    unsigned jobs = 1;
    // A lone - is kept as it is, so it is left to the code that reads the list to take it as
    // standard input.
    std::string files0_from = {};
    std::string failed = {};
    bool progress = false;
    std::string wrong = {};
    usage_problem problem = usage_problem::no_record;
  };
  // clang-format off
  const many_case cases[] = {
      {"contract example", {"-r", "-j0", "--files0-from=-"},
       action::convert, {}, true, 0, "-"},
      {"--recursive, --jobs N, --progress among base names",
       {"A", "--recursive", "--jobs", "8", "B", "--progress"},
       action::convert, {"A", "B"}, true, 8, {}, {}, true},
      {"-j N and --failed FILE", {"-j", "16", "--failed", "F", "A"},
       action::convert, {"A"}, false, 16, {}, "F"},
      {"--jobs=N and --failed=FILE", {"--jobs=4096", "--failed=-x", "A"},
       action::convert, {"A"}, false, 4096, {}, "-x"},
      {"--files0-from FILE alone converts", {"--files0-from", "list"},
       action::convert, {}, false, 1, "list"},
      {"the names of --files0-from are not among the parsed ones",
       {"A", "--files0-from", "list", "B"},
       action::convert, {"A", "B"}, false, 1, "list"},
      {"a value may look like an option",
       {"--files0-from", "--plot", "--failed", "-r"},
       action::convert, {}, false, 1, "--plot", "-r"},
      {"options after -- are base names", {"A", "--", "-r", "-j2"},
       action::convert, {"A", "-r", "-j2"}},
      {"-j without a number", {"A", "-j"},
       action::usage_error, {}, false, 1, {}, {}, false, "-j",
       usage_problem::bad_jobs},
      {"-j with letters", {"-j", "x", "A"},
       action::usage_error, {}, false, 1, {}, {}, false, "-j",
       usage_problem::bad_jobs},
      {"-j beyond 4096", {"-j4097", "A"},
       action::usage_error, {}, false, 1, {}, {}, false, "-j4097",
       usage_problem::bad_jobs},
      {"--jobs= empty", {"--jobs=", "A"},
       action::usage_error, {}, false, 1, {}, {}, false, "--jobs=",
       usage_problem::bad_jobs},
      {"--failed without a file", {"A", "--failed"},
       action::usage_error, {}, false, 1, {}, {}, false, "--failed",
       usage_problem::missing_file},
      {"--files0-from= empty", {"--files0-from=", "A"},
       action::usage_error, {}, false, 1, {}, {}, false, "--files0-from=",
       usage_problem::missing_file},
      {"-r is matched whole", {"-rj", "A"},
       action::usage_error, {}, false, 1, {}, {}, false, "-rj",
       usage_problem::unknown_option},
      {"--progress with no base name", {"--progress"},
       action::usage_error, {}, false, 1, {}, {}, true},
  };
  // clang-format on
  for (const many_case& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<const char*> argv{"rec2csv"};
    argv.insert(argv.end(), c.arguments.begin(), c.arguments.end());
    const command_line line = parse_command_line(argv);
    EXPECT_EQ(line.what, c.what);
    EXPECT_EQ(line.wrong, c.wrong);
    if (c.what == action::convert) {
      EXPECT_EQ(base_names(line), c.bases);
      EXPECT_EQ(line.recursive, c.recursive);
      EXPECT_EQ(line.jobs, c.jobs);
      EXPECT_EQ(line.files0_from, c.files0_from);
      EXPECT_EQ(line.failed, c.failed);
      EXPECT_EQ(line.progress, c.progress);
    } else {
      EXPECT_EQ(line.problem, c.problem);
    }
  }
}

// The same text appears twice and its place decides what it is: the first --plot is an option, the
// one after -- a name.
TEST(ParseCommandLine, NamesContractExample) {
  const std::vector<const char*> argv{"rec2csv", "--plot", "A", "--", "--plot"};
  const command_line line = parse_command_line(argv);
  EXPECT_TRUE(line.plot);
  const std::span<const std::string_view> names = all_names(line.names);
  ASSERT_EQ(names.size(), 2u);
  // Compares addresses, not text: the view must start at the argument itself.
  EXPECT_EQ(names[0].data(), argv[2]);
  EXPECT_EQ(names[1].data(), argv[4]);
}

// all_names gives one contiguous span, so the names of a list must lie together, either all in
// place or all in the spilled vector. The order in which they were appended must survive the move
// from one to the other.
TEST(NameList, FewInPlaceManySpilled) {
  const std::vector<std::string_view> six{"A", "B", "C", "D", "E", "F"};
  // Runs from an empty list up to all six names. The loop sees a spill only while in_place is
  // below six, so a larger in_place needs more names here.
  for (std::size_t n = 0; n <= six.size(); ++n) {
    SCOPED_TRACE(n);
    name_list names;
    for (std::size_t i = 0; i < n; ++i) append_name(names, six[i]);
    const std::span<const std::string_view> all = all_names(names);
    EXPECT_EQ(std::vector<std::string_view>(all.begin(), all.end()),
              std::vector<std::string_view>(
                  six.begin(), six.begin() + static_cast<std::ptrdiff_t>(n)));
    // Holds in both directions: no spill up to and including in_place names, and a spill with the
    // first name beyond it.
    EXPECT_EQ(names.spilled.empty(), n <= name_list::in_place);
  }
  name_list names;
  append_name(names, "A");
  // Asking for the vector moves the names there even when they would still fit in place, so a
  // caller may add to it directly, as is done with B.
  std::vector<std::string_view>& spilled = spilled_names(names);
  EXPECT_EQ(spilled, std::vector<std::string_view>{"A"});
  spilled.push_back("B");
  // After that move append_name must go on in the vector. If it went back to the free places in
  // the list, C would be lost or out of order.
  append_name(names, "C");
  const std::span<const std::string_view> all = all_names(names);
  EXPECT_EQ(std::vector<std::string_view>(all.begin(), all.end()),
            (std::vector<std::string_view>{"A", "B", "C"}));
}

// One string is used throughout and compared whole each time, so a call has to replace the text of
// the one before it.
TEST(ParseCommandLine, UsageErrorText) {
  std::string text;
  // The values are given by position: what, plot, names, problem and wrong. A member added among
  // the first five would shift them.
  usage_error_text(
      {action::usage_error, false, {}, usage_problem::unknown_option, "-v"},
      text);
  EXPECT_EQ(text, "rec2csv: unknown option '-v'\n" + std::string(usage_line) +
                      "Try 'rec2csv --help' for more information.\n");
  usage_error_text(
      {action::usage_error, false, {}, usage_problem::missing_directory, "-o"},
      text);
  EXPECT_EQ(text, "rec2csv: option '-o' requires a directory\n" +
                      std::string(usage_line) +
                      "Try 'rec2csv --help' for more information.\n");
  // Without a record to name, the text is the usage lines alone, with neither a message in front
  // nor the hint about --help behind.
  usage_error_text(
      {action::usage_error, false, {}, usage_problem::no_record, {}}, text);
  EXPECT_EQ(text, usage_line);
  usage_error_text(
      {action::usage_error, false, {}, usage_problem::bad_jobs, "-j"}, text);
  // The bounds in this text must agree with those the parser applies, which the rows for -j0,
  // --jobs=4096 and -j4097 check.
  EXPECT_EQ(text,
            "rec2csv: option '-j' requires a number of threads from 0 to "
            "4096\n" +
                std::string(usage_line) +
                "Try 'rec2csv --help' for more information.\n");
  usage_error_text(
      {action::usage_error, false, {}, usage_problem::missing_file, "--failed"},
      text);
  EXPECT_EQ(text, "rec2csv: option '--failed' requires a file\n" +
                      std::string(usage_line) +
                      "Try 'rec2csv --help' for more information.\n");
}

// The usage lines after a usage error name every option the help text
// lists, in one of its spellings, so that none is found only in --help.
TEST(ParseCommandLine, UsageLinesNameEveryOption) {
  // The two texts must agree at the start: the help opens with the very lines shown after a usage
  // error.
  const std::string help(usage_text);
  const std::string usage(usage_line);
  EXPECT_EQ(help.substr(0, usage.size()), usage);
  size_t listed = 0;
  // An option's entry is found by a newline, two spaces and a dash, so a help line indented in
  // another way is not seen.
  for (size_t at = help.find("\n  -"); at != std::string::npos;
       at = help.find("\n  -", at + 1)) {
    // "  -o, --output-dir=DIR   ..." names -o and --output-dir.
    const size_t end = help.find("  ", at + 3);
    // The dash lies three characters after the newline, and the next two spaces end the spellings.
    // For the entry above this cuts out "-o, --output-dir=DIR".
    std::string spellings = help.substr(at + 3, end - at - 3);
    bool named = false;
    for (size_t from = 0; from < spellings.size();) {
      // Takes the spellings apart at ", ". The last one has no separator after it, so it runs to
      // the end, and from then passes the size and ends the loop.
      size_t to = spellings.find(", ", from);
      if (to == std::string::npos) to = spellings.size();
      std::string option = spellings.substr(from, to - from);
      // Cuts the value off, so --output-dir=DIR is looked up as --output-dir. Without an = find
      // returns npos, and the spelling stays whole.
      option = option.substr(0, option.find('='));
      // A spelling counts when it follows an opening bracket, or when it follows a space and ends
      // at a space, an = or a newline. The bare -- is accepted without a search.
      if (option == "--" || usage.find("[" + option) != std::string::npos ||
          usage.find(" " + option + " ") != std::string::npos ||
          usage.find(" " + option + "=") != std::string::npos ||
          usage.find(" " + option + "\n") != std::string::npos) {
        named = true;
      }
      from = to + 2;
    }
    EXPECT_TRUE(named) << spellings << " is missing from the usage lines";
    ++listed;
  }
  // Guards the search itself: if the layout of the help changed and no entry were found, the loop
  // would pass without checking anything.
  EXPECT_GE(listed, 12u);
}

}  // namespace
}  // namespace rec2csv
