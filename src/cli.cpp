#include "cli.h"

namespace rec2csv {

namespace {

enum class argument_kind {
  base_name,
  end_of_options,
  plot,
  sync,
  help,
  version,
  output_dir,         // the directory is the next argument
  output_dir_joined,  // --output-dir=DIR or -oDIR
  digits,             // the number is the next argument
  digits_joined,      // --digits=N
  strict,
  unknown
};

constexpr std::string_view output_dir_equals = "--output-dir=";
constexpr std::string_view digits_equals = "--digits=";

// The number of digits `text` asks for, or 0 unless it is 2 to 17 written
// in decimal digits alone.
int digits_of(std::string_view text) {
  if (text.empty() || text.size() > 2) return 0;
  int digits = 0;
  for (const char c : text) {
    if (c < '0' || c > '9') return 0;
    digits = digits * 10 + (c - '0');
  }
  return digits >= 2 && digits <= 17 ? digits : 0;
}

// The one place that says what each argument before the "--" is.
argument_kind kind_of(std::string_view argument) {
  if (argument == "--") return argument_kind::end_of_options;
  if (argument == "--plot") return argument_kind::plot;
  if (argument == "--sync") return argument_kind::sync;
  if (argument == "--help" || argument == "-h") return argument_kind::help;
  if (argument == "--version" || argument == "-V")
    return argument_kind::version;
  if (argument == "--output-dir" || argument == "-o") {
    return argument_kind::output_dir;
  }
  if (argument.starts_with(output_dir_equals) ||
      (argument.starts_with("-o") && argument.size() > 2)) {
    return argument_kind::output_dir_joined;
  }
  if (argument == "--digits") return argument_kind::digits;
  if (argument.starts_with(digits_equals)) return argument_kind::digits_joined;
  if (argument == "--strict") return argument_kind::strict;
  // "-" alone names a record, as it is no option to GNU tools either.
  if (argument.size() > 1 && argument[0] == '-') return argument_kind::unknown;
  return argument_kind::base_name;
}

}  // namespace

command_line parse_command_line(std::span<const char* const> arguments) {
  command_line line{action::usage_error,      false, arguments.size(), {},
                    usage_problem::no_record, {}};
  bool any_base = false;
  for (std::size_t i = 1; i < line.options_end; ++i) {
    const std::string_view argument = arguments[i];
    switch (kind_of(argument)) {
      case argument_kind::end_of_options:
        line.options_end = i;
        any_base = any_base || i + 1 < arguments.size();
        break;
      case argument_kind::plot:
        line.plot = true;
        break;
      case argument_kind::sync:
        line.sync = true;
        break;
      case argument_kind::help:
        line.what = action::help;
        return line;
      case argument_kind::version:
        line.what = action::version;
        return line;
      case argument_kind::output_dir:
        if (i + 1 == arguments.size() || *arguments[i + 1] == '\0') {
          line.wrong = argument;
          line.problem = usage_problem::missing_directory;
          return line;
        }
        line.output_dir = arguments[++i];
        break;
      case argument_kind::output_dir_joined:
        line.output_dir = argument.substr(
            argument.starts_with(output_dir_equals) ? output_dir_equals.size()
                                                    : 2);
        if (line.output_dir.empty()) {
          line.wrong = argument;
          line.problem = usage_problem::missing_directory;
          return line;
        }
        break;
      case argument_kind::digits:
      case argument_kind::digits_joined: {
        const bool joined = kind_of(argument) == argument_kind::digits_joined;
        if (!joined && i + 1 == arguments.size()) {
          line.wrong = argument;
          line.problem = usage_problem::missing_digits;
          return line;
        }
        const std::string_view number =
            joined ? argument.substr(digits_equals.size()) : arguments[++i];
        line.digits = digits_of(number);
        if (line.digits == 0) {
          line.wrong = number;
          line.problem = usage_problem::wrong_digits;
          return line;
        }
        break;
      }
      case argument_kind::strict:
        line.strict = true;
        break;
      case argument_kind::unknown:
        line.wrong = argument;
        line.problem = usage_problem::unknown_option;
        return line;
      case argument_kind::base_name:
        any_base = true;
        break;
    }
  }
  if (any_base) line.what = action::convert;
  return line;
}

std::size_t next_base_name(std::span<const char* const> arguments,
                           const command_line& line, std::size_t from) {
  for (std::size_t i = from; i < arguments.size(); ++i) {
    if (i > line.options_end) return i;
    if (i == line.options_end) continue;
    const argument_kind kind = kind_of(arguments[i]);
    if (kind == argument_kind::base_name) return i;
    // The directory or the number that follows.
    if (kind == argument_kind::output_dir || kind == argument_kind::digits) {
      ++i;
    }
  }
  return arguments.size();
}

void usage_error_text(const command_line& line, std::string& text) {
  text.clear();
  switch (line.problem) {
    case usage_problem::no_record:
      break;
    case usage_problem::unknown_option:
      text.append("rec2csv: unknown option '").append(line.wrong).append("'\n");
      break;
    case usage_problem::missing_directory:
      text.append("rec2csv: option '")
          .append(line.wrong)
          .append("' requires a directory\n");
      break;
    case usage_problem::missing_digits:
      text.append("rec2csv: option '")
          .append(line.wrong)
          .append("' requires a number of digits from 2 to 17\n");
      break;
    case usage_problem::wrong_digits:
      text.append("rec2csv: invalid number of digits '")
          .append(line.wrong)
          .append("': from 2 to 17\n");
      break;
  }
  text.append(usage_line);
  if (line.problem != usage_problem::no_record) {
    text.append("Try 'rec2csv --help' for more information.\n");
  }
}

const std::string_view usage_line =
    "usage: rec2csv [--plot] [-o DIR] [--] BASE...\n";

const std::string_view usage_text =
    "usage: rec2csv [--plot] [-o DIR] [--digits N] [--strict] [--] BASE...\n"
    "       rec2csv --help | --version\n"
    "\n"
    "Converts each record BASE.hdr and BASE.dat into BASE.csv, 512 lines of\n"
    "scaled x,y values, one record after another. A BASE typed with the\n"
    "ending .hdr, .dat, .csv or .svg names the record without it.\n"
    "\n"
    "  --plot                 also draw each record as BASE.svg\n"
    "  --sync                 also flush each folder that got a new file\n"
    "                         before exiting, so that status 0 means every\n"
    "                         new file survives a power cut\n"
    "  -o, --output-dir=DIR   write each CSV file (and picture) into DIR, "
    "under\n"
    "                         the record's own file name; the inputs stay as\n"
    "                         they are, and a second record of the same file\n"
    "                         name in a run fails instead of replacing it\n"
    "  --digits=N             write each value with N significant digits, 2\n"
    "                         to 17, instead of 4; 17 read back as the very\n"
    "                         same double\n"
    "  --strict               refuse a header whose lines 4 to 9 hold more\n"
    "                         than their numbers, or a sample file of other\n"
    "                         than 512 bytes, naming the file and line\n"
    "  -h, --help             print this text\n"
    "  -V, --version          print the version\n"
    "  --                     end the options: every later argument is a BASE\n"
    "\n"
    "Options may come before or after the base names. A record named like an\n"
    "option converts after \"--\" or as ./--plot.\n"
    "\n"
    "Exit status: 0 when every record was converted, otherwise that of the\n"
    "first record that failed: 1 when a file could not be found, read or\n"
    "written, 132 when a value left the range of a double; 1 for a usage\n"
    "error, which converts nothing.\n"
    "\n"
    "The manual page, rec2csv(1), describes the files and messages.\n";

const std::string_view version_text = "rec2csv " REC2CSV_VERSION "\n";

}  // namespace rec2csv
