#include "cli.h"

namespace rec2csv {

command_line parse_command_line(std::span<const char* const> arguments) {
  bool plot = false;
  std::size_t first = 1;
  for (; first < arguments.size(); ++first) {
    const std::string_view option = arguments[first];
    if (option == "--help" || option == "-h")
      return {action::help, first, plot};
    if (option == "--version") return {action::version, first, plot};
    if (option == "--plot") {
      plot = true;
      continue;
    }
    if (option == "--") ++first;
    break;
  }
  return {first < arguments.size() ? action::convert : action::no_record, first,
          plot};
}

const std::string_view usage_line = "usage: rec2csv [--plot] [--] BASE...\n";

const std::string_view usage_text =
    "usage: rec2csv [--plot] [--] BASE...\n"
    "       rec2csv --help | --version\n"
    "\n"
    "Converts each record BASE.hdr and BASE.dat into BASE.csv, 512 lines of\n"
    "scaled x,y values, one record after another. --plot also draws each\n"
    "record as BASE.svg. \"--\" ends the options; every other argument is a\n"
    "base name.\n"
    "\n"
    "Exit status: 0 when every record was converted, otherwise that of the\n"
    "first record that failed: 1 when a file could not be found, read or\n"
    "written, 132 when a value left the range of a double.\n"
    "\n"
    "The manual page, rec2csv(1), describes the files and messages.\n";

const std::string_view version_text = "rec2csv " REC2CSV_VERSION "\n";

}  // namespace rec2csv
