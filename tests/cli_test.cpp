// The command line as the parser reads it; the end-to-end tables run the
// same lines through the binary.
#include "cli.h"

#include <gtest/gtest.h>

#include <vector>

namespace rec2csv {
namespace {

struct cli_case {
  const char* name;
  std::vector<const char*> arguments;  // after the program's name
  action what;
  std::size_t first_base;
};

TEST(ParseCommandLine, OptionsComeBeforeTheFirstBaseName) {
  // clang-format off
  const cli_case cases[] = {
      {"contract example: -- ends the options", {"--", "--help"},
       action::convert, 2},
      {"contract example: a dash name is a base name", {"-x", "--help"},
       action::convert, 1},
      {"one base name", {"RUN1"}, action::convert, 1},
      {"--help", {"--help"}, action::help, 1},
      {"-h", {"-h"}, action::help, 1},
      {"--help wins over base names after it", {"--help", "RUN1"},
       action::help, 1},
      {"--version", {"--version"}, action::version, 1},
      {"nothing", {}, action::no_record, 1},
      {"-- alone", {"--"}, action::no_record, 2},
      {"a second -- is a base name", {"--", "--"}, action::convert, 2},
      {"--help after a base name is a base name", {"RUN1", "--help"},
       action::convert, 1},
  };
  // clang-format on
  for (const cli_case& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<const char*> argv{"rec2csv"};
    argv.insert(argv.end(), c.arguments.begin(), c.arguments.end());
    const command_line line = parse_command_line(argv);
    EXPECT_EQ(line.what, c.what);
    EXPECT_EQ(line.first_base, c.first_base);
  }
}

}  // namespace
}  // namespace rec2csv
