// The command line: a few options, then the base names of the records.
#pragma once

#include <cstddef>
#include <span>
#include <string_view>

namespace rec2csv {

enum class action {
  convert,    // convert the records named from `first_base` on
  help,       // print the usage text
  version,    // print the version line
  no_record,  // no base name was given: a usage error
};

struct command_line {
  action what;
  std::size_t first_base;  // index of the first base name in the arguments
  bool plot;               // --plot: a picture of each record as well
};

// Options are taken only before the first base name, as POSIX utilities take
// them: "--plot", "--help" or "-h", "--version", and "--", which ends the
// options.
// Every other argument, even one that starts with a dash, is a base name, and
// so is every argument after the first base name.
// `arguments` starts with the program's name.
// Example: {"rec2csv", "--", "--help"} -> convert, first_base 2;
// {"rec2csv", "-x", "--help"} -> convert, first_base 1;
// {"rec2csv", "--plot", "RUN1"} -> convert with plot, first_base 2.
[[nodiscard]] command_line parse_command_line(
    std::span<const char* const> arguments);

// What --help prints, the one line printed on the error stream when no base
// name is given, and what --version prints.
extern const std::string_view usage_text;
extern const std::string_view usage_line;
extern const std::string_view version_text;

}  // namespace rec2csv
