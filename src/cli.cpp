/*
 * Turns the program's arguments into a command_line, and holds the texts for help, version and
 * usage errors. parse_command_line() classifies each argument before the "--" through kind_of(),
 * lets take_value() store and check option values, and stops at the first argument it refuses.
 * Base names are not collected: the result keeps the index of the first, their count and where the
 * options end. next_base_name() then steps through the same arguments with the same kind_of(), so
 * it must be given the arguments that were parsed. usage_error_text() words the problem that the
 * parse left behind.
 */
#include "cli.h"

namespace rec2csv {

namespace {

// What kind_of() can answer. The two valued kinds differ in where the value stands, which decides
// whether a loop over the arguments must step over one more.
enum class argument_kind {
  base_name,
  end_of_options,
  plot,
  sync,
  help,
  version,
  strict,
  recursive,
  progress,
  valued,         // an option whose value is the next argument
  valued_joined,  // --NAME=VALUE or -XVALUE
  unknown
};

// The options that take a value.
enum class valued_option { output_dir, files0_from, failed, jobs, digits };

struct valued_spelling {
  valued_option option;
  std::string_view long_name;   // "--NAME"
  std::string_view short_name;  // "-X", or empty
};

// option_kind_of() tries these rows in order. A new option needs its enumerator, a row here and a
// case in take_value(). A short name must be a dash and one character, since a joined value is cut
// off after two.
constexpr valued_spelling valued_options[] = {
    {valued_option::output_dir, "--output-dir", "-o"},
    {valued_option::files0_from, "--files0-from", ""},
    {valued_option::failed, "--failed", ""},
    {valued_option::jobs, "--jobs", "-j"},
    {valued_option::digits, "--digits", ""},
};

struct argument_meaning {
  argument_kind kind;
  valued_option option = valued_option::output_dir;
  std::string_view value = {};  // for valued_joined
};

// What an argument of more than a dash alone that starts with one is.
argument_meaning option_kind_of(std::string_view argument) {
  if (argument == "--") return {argument_kind::end_of_options};
  if (argument == "--plot") return {argument_kind::plot};
  if (argument == "--sync") return {argument_kind::sync};
  if (argument == "--strict") return {argument_kind::strict};
  if (argument == "--help" || argument == "-h") return {argument_kind::help};
  if (argument == "--version" || argument == "-V") {
    return {argument_kind::version};
  }
  if (argument == "--recursive" || argument == "-r") {
    return {argument_kind::recursive};
  }
  if (argument == "--progress") return {argument_kind::progress};
  for (const valued_spelling& spelling : valued_options) {
    if (argument == spelling.long_name ||
        (!spelling.short_name.empty() && argument == spelling.short_name)) {
      return {argument_kind::valued, spelling.option};
    }
    // The character after the long name must be "=", so "--output-directory" stays unknown.
    // "--jobs=4" gives the value "4", and "--jobs=" gives an empty value, which take_value()
    // refuses.
    if (argument.starts_with(spelling.long_name) &&
        argument.size() > spelling.long_name.size() &&
        argument[spelling.long_name.size()] == '=') {
      return {argument_kind::valued_joined, spelling.option,
              argument.substr(spelling.long_name.size() + 1)};
    }
    // Every text starts with an empty one, so without the first test a row with no short name
    // would claim an unknown option such as "--foo" as its own. "-j4" gives "4", while "-j=4"
    // gives "=4", which read_jobs() refuses.
    if (!spelling.short_name.empty() &&
        argument.starts_with(spelling.short_name) && argument.size() > 2) {
      return {argument_kind::valued_joined, spelling.option,
              argument.substr(2)};
    }
  }
  return {argument_kind::unknown};
}

// The one place that says what each argument before the "--" is. A base
// name, the common argument, is told at once.
inline argument_meaning kind_of(std::string_view argument) {
  // "-" alone names a record, as it is no option to GNU tools either.
  if (argument.size() < 2 || argument[0] != '-') {
    return {argument_kind::base_name};
  }
  return option_kind_of(argument);
}

// The number of digits `text` asks for, or 0 unless it is 2 to 17 written
// in decimal digits alone.
int digits_of(std::string_view text) {
  // "17" gives 0 * 10 + 1 = 1, then 1 * 10 + 7 = 17, and "07" gives 7. "1", "18" and "017" give 0,
  // which can stand for a refusal because it is out of range itself.
  if (text.empty() || text.size() > 2) return 0;
  int digits = 0;
  for (const char c : text) {
    if (c < '0' || c > '9') return 0;
    digits = digits * 10 + (c - '0');
  }
  return digits >= 2 && digits <= 17 ? digits : 0;
}

// Reads a number of threads: decimal digits, up to 4096.
bool read_jobs(std::string_view text, unsigned& jobs) {
  // Four digits make at most 9999, so `value` cannot overflow, and "4097" is caught after the
  // loop. "0008" reads as 8, but "00008" is refused for its length. `jobs` is written only on
  // success.
  if (text.empty() || text.size() > 4) return false;
  unsigned value = 0;
  for (const char c : text) {
    if (c < '0' || c > '9') return false;
    value = value * 10 + static_cast<unsigned>(c - '0');
  }
  if (value > 4096) return false;
  jobs = value;
  return true;
}

// Takes the value of an option into `line`; false when it has none or one
// it cannot take, with line.problem saying so.
bool take_value(valued_option option, std::string_view value,
                command_line& line) {
  // Each case sets the problem before it is known whether there is one, so the caller has to put
  // it back to no_record after a success. An option given twice keeps its last value.
  switch (option) {
    case valued_option::output_dir:
      line.output_dir = value;
      line.problem = usage_problem::missing_directory;
      return !value.empty();
    case valued_option::files0_from:
      line.files0_from = value;
      line.problem = usage_problem::missing_file;
      return !value.empty();
    case valued_option::failed:
      line.failed = value;
      line.problem = usage_problem::missing_file;
      return !value.empty();
    case valued_option::jobs:
      line.problem = usage_problem::bad_jobs;
      return read_jobs(value, line.jobs);
    case valued_option::digits:
      line.problem = usage_problem::wrong_digits;
      line.digits = digits_of(value);
      return line.digits != 0;
  }
  return false;
}

}  // namespace

command_line parse_command_line(std::span<const char* const> arguments) {
  command_line line{action::usage_error,      false, arguments.size(), {},
                    usage_problem::no_record, {}};
  bool any_base = false;
  for (std::size_t i = 1; i < line.options_end; ++i) {
    const std::string_view argument = arguments[i];
    const argument_meaning meaning = kind_of(argument);
    switch (meaning.kind) {
      case argument_kind::end_of_options:
        line.options_end = i;
        // Where no base name came earlier, the first is the one right after the "--". For
        // {"rec2csv", "A", "--", "-B", "C"} the "--" is at 2, so first_base stays 1 and base_count
        // grows by 5 - 2 - 1 = 2, from 1 to 3.
        if (line.base_count == 0) line.first_base = i + 1;
        line.base_count += arguments.size() - i - 1;
        any_base = any_base || i + 1 < arguments.size();
        break;
      case argument_kind::plot:
        line.plot = true;
        break;
      case argument_kind::sync:
        line.sync = true;
        break;
      case argument_kind::strict:
        line.strict = true;
        break;
      case argument_kind::recursive:
        line.recursive = true;
        break;
      case argument_kind::progress:
        line.progress = true;
        break;
      case argument_kind::help:
        line.what = action::help;
        return line;
      case argument_kind::version:
        line.what = action::version;
        return line;
      case argument_kind::valued:
      case argument_kind::valued_joined: {
        const bool next = meaning.kind == argument_kind::valued;
        // The option is the last argument and has no value. take_value() is called with an empty
        // one just for the problem it sets. For --digits that would be wrong_digits, quoting a
        // value that does not exist, so it is replaced.
        if (next && i + 1 == arguments.size()) {
          static_cast<void>(take_value(meaning.option, {}, line));
          if (meaning.option == valued_option::digits) {
            line.problem = usage_problem::missing_digits;
          }
          line.wrong = argument;
          return line;
        }
        // Steps `i` onto the value, so that the loop does not classify it: in "-o --plot" the
        // folder is named "--plot". From here on the option itself is at i - 1.
        const std::string_view value =
            next ? std::string_view(arguments[++i]) : meaning.value;
        if (!take_value(meaning.option, value, line)) {
          // A wrong number of digits is named itself.
          line.wrong = meaning.option == valued_option::digits ? value
                       : next ? std::string_view(arguments[i - 1])
                              : argument;
          return line;
        }
        // Undoes what take_value() set, so that good options without a base name are still
        // reported as no_record.
        line.problem = usage_problem::no_record;
        break;
      }
      case argument_kind::unknown:
        line.wrong = argument;
        line.problem = usage_problem::unknown_option;
        return line;
      case argument_kind::base_name:
        if (line.base_count++ == 0) line.first_base = i;
        any_base = true;
        break;
    }
  }
  // A file of names is enough without a base name typed. With neither, `what` stays usage_error.
  if (any_base || !line.files0_from.empty()) line.what = action::convert;
  return line;
}

// Returns the index of the first base name at or after `from`, or arguments.size() when none is
// left. `from` must not be the index of an option's value, which would be classified as an
// argument of its own; one past the index last returned is fine. For {"rec2csv", "A", "-o", "out",
// "--", "-B"}, from 2 steps over "-o" with its value and over the "--", and returns 5.
std::size_t next_base_name(std::span<const char* const> arguments,
                           const command_line& line, std::size_t from) {
  for (std::size_t i = from; i < arguments.size(); ++i) {
    if (i > line.options_end) return i;
    if (i == line.options_end) continue;
    const argument_kind kind = kind_of(arguments[i]).kind;
    if (kind == argument_kind::base_name) return i;
    if (kind == argument_kind::valued) ++i;  // its value
  }
  return arguments.size();
}

// Builds the whole message in `text`, replacing what it held. With no record named it is the usage
// line alone; any other problem is told first, and a pointer to --help follows.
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
    case usage_problem::missing_file:
      text.append("rec2csv: option '")
          .append(line.wrong)
          .append("' requires a file\n");
      break;
    case usage_problem::bad_jobs:
      text.append("rec2csv: option '")
          .append(line.wrong)
          .append("' requires a number of threads from 0 to 4096\n");
      break;
  }
  text.append(usage_line);
  if (line.problem != usage_problem::no_record) {
    text.append("Try 'rec2csv --help' for more information.\n");
  }
}

const std::string_view usage_line =
    "usage: rec2csv [--plot] [-r] [-j N] [-o DIR] [--] BASE...\n";

// The option names and limits here are typed by hand, so a change to valued_options, digits_of()
// or read_jobs() has to be repeated in this text.
const std::string_view usage_text =
    "usage: rec2csv [--plot] [-r] [-j N] [-o DIR] [--digits N] [--strict]\n"
    "               [--] BASE...\n"
    "       rec2csv [OPTION]... --files0-from=FILE [BASE]...\n"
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
    "                         name in a run fails instead of replacing it;\n"
    "                         with -r, each folder's records go to the same\n"
    "                         folder under DIR, made where it is missing\n"
    "  --digits=N             write each value with N significant digits, 2\n"
    "                         to 17, instead of 4; 17 read back as the very\n"
    "                         same double\n"
    "  --strict               refuse a header whose lines 4 to 9 hold more\n"
    "                         than their numbers, or a sample file of other\n"
    "                         than 512 bytes, naming the file and line\n"
    "  -r, --recursive        a BASE that is a folder converts every record\n"
    "                         NAME.hdr under it, in sorted order, without\n"
    "                         following links to folders\n"
    "  --files0-from=FILE     also convert the NUL-separated base names in\n"
    "                         FILE (- for standard input), after the others\n"
    "  --failed=FILE          write the base names of the records that\n"
    "                         failed into FILE, NUL-separated, to retry them\n"
    "                         with --files0-from=FILE\n"
    "  -j, --jobs=N           convert on N threads (0: one per core), with\n"
    "                         the messages, statuses and files of -j 1\n"
    "  --progress             show records done, their rate and the time\n"
    "                         left on the error stream\n"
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

// REC2CSV_VERSION has to be a macro for a string literal, as only adjacent literals are joined
// like this.
const std::string_view version_text = "rec2csv " REC2CSV_VERSION "\n";

}  // namespace rec2csv
