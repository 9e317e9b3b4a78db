// The command line as the parser reads it; the end-to-end tables run the
// same lines through the binary.
#include "cli.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace rec2csv {
namespace {

struct cli_case {
  const char* name;
  std::vector<const char*> arguments;  // after the program's name
  action what;
  bool plot;
  std::vector<std::string> bases;  // the base names, in order, for convert
  std::string wrong = {};
};

std::vector<std::string> base_names(std::span<const char* const> arguments,
                                    const command_line& line) {
  std::vector<std::string> names;
  for (std::size_t i = next_base_name(arguments, line, 1); i < arguments.size();
       i = next_base_name(arguments, line, i + 1)) {
    names.emplace_back(arguments[i]);
  }
  return names;
}

TEST(ParseCommandLine, OptionsAnywhereUntilTheEndOfOptions) {
  // clang-format off
  const cli_case cases[] = {
      {"contract example: an option after a base name", {"RUN1", "--plot"},
       action::convert, true, {"RUN1"}},
      {"contract example: -- ends the options", {"--", "--help"},
       action::convert, false, {"--help"}},
      {"contract example: an unknown option", {"-v", "RUN1"},
       action::usage_error, false, {}, "-v"},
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
       action::usage_error, false, {}, "-x"},
      {"an unknown long option after a base name", {"RUN1", "--plots"},
       action::usage_error, false, {}, "--plots"},
      {"options are matched whole", {"-hV"},
       action::usage_error, false, {}, "-hV"},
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
  };
  // clang-format on
  for (const cli_case& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<const char*> argv{"rec2csv"};
    argv.insert(argv.end(), c.arguments.begin(), c.arguments.end());
    const command_line line = parse_command_line(argv);
    EXPECT_EQ(line.what, c.what);
    EXPECT_EQ(line.wrong, c.wrong);
    if (c.what == action::convert) {
      EXPECT_EQ(line.plot, c.plot);
      EXPECT_EQ(base_names(argv, line), c.bases);
    }
  }
}

TEST(ParseCommandLine, NextBaseNameContractExample) {
  const std::vector<const char*> argv{"rec2csv", "--plot", "A", "--", "--plot"};
  const command_line line = parse_command_line(argv);
  EXPECT_EQ(next_base_name(argv, line, 1), 2u);
  EXPECT_EQ(next_base_name(argv, line, 3), 4u);
  EXPECT_EQ(next_base_name(argv, line, 5), 5u);
}

TEST(ParseCommandLine, UsageErrorText) {
  std::string text;
  usage_error_text({action::usage_error, false, 2, "-v"}, text);
  EXPECT_EQ(text, "rec2csv: unknown option '-v'\n" + std::string(usage_line) +
                      "Try 'rec2csv --help' for more information.\n");
  usage_error_text({action::usage_error, false, 1, {}}, text);
  EXPECT_EQ(text, usage_line);
}

}  // namespace
}  // namespace rec2csv
