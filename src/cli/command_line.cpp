/*
 * Reads the arguments in one pass from left to right and fills a command_line from them. Each
 * argument is first classed by its spelling alone, then acted on: a flag sets a field, an option's
 * value is checked and stored, and a base name joins the list. The result starts out as a usage
 * error for want of a name and becomes a conversion only at the end, so an early return leaves the
 * error or the help request standing. Names and values point into the arguments, or into the bytes
 * given to split_names(), which must outlive them.
 */
#include "cli/command_line.h"

namespace rec2csv {

namespace {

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
  quiet,
  valued,         // an option whose value is the next argument
  valued_joined,  // --NAME=VALUE or -XVALUE
  unknown
};

// The options that take a value.
enum class valued_option {
  output_dir,
  files0_from,
  failed,
  jobs,
  digits,
  root,
  report
};

// The short name has to be a dash and one letter, as option_kind_of() takes a joined value from
// the third character on.
struct valued_spelling {
  valued_option option;
  std::string_view long_name;   // "--NAME"
  std::string_view short_name;  // "-X", or empty
};

constexpr valued_spelling valued_options[] = {
    {valued_option::output_dir, "--output-dir", "-o"},
    {valued_option::files0_from, "--files0-from", ""},
    {valued_option::failed, "--failed", ""},
    {valued_option::jobs, "--jobs", "-j"},
    {valued_option::digits, "--digits", ""},
    {valued_option::root, "--root", ""},
    {valued_option::report, "--report", ""},
};

// The option counts only for the two valued kinds; for the others its default is a filler that
// parse_command_line() does not read.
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
  if (argument == "--quiet" || argument == "-q") return {argument_kind::quiet};
  for (const valued_spelling& spelling : valued_options) {
    if (argument == spelling.long_name ||
        (!spelling.short_name.empty() && argument == spelling.short_name)) {
      return {argument_kind::valued, spelling.option};
    }
    // The '=' has to follow the whole long name: "--digits=17" gives "17", while "--digits17" is
    // unknown. "--digits=" gives an empty value, which take_value() refuses.
    if (argument.starts_with(spelling.long_name) &&
        argument.size() > spelling.long_name.size() &&
        argument[spelling.long_name.size()] == '=') {
      return {argument_kind::valued_joined, spelling.option,
              argument.substr(spelling.long_name.size() + 1)};
    }
    // Any argument starts with an empty text, so an option without a short name must be passed
    // over here. The rest is the value as it stands: "-j4" gives "4", and "-j=4" gives "=4", which
    // read_jobs() refuses.
    if (!spelling.short_name.empty() &&
        argument.starts_with(spelling.short_name) && argument.size() > 2) {
      return {argument_kind::valued_joined, spelling.option,
              argument.substr(2)};
    }
  }
  // Short flags are not split up, so "-rq" ends here too.
  return {argument_kind::unknown};
}

// What each argument before the "--" is. A base name, the common argument,
// is told at once.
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
  // Two characters keep the number below 100; an empty text skips the loop and fails the range
  // check as 0.
  if (text.size() > 2) return 0;
  int digits = 0;
  for (const char c : text) {
    if (c < '0' || c > '9') return 0;
    digits = digits * 10 + (c - '0');
  }
  return digits >= least_digits && digits <= most_digits ? digits : 0;
}

// Reads a number of threads: decimal digits, up to 4096.
bool read_jobs(std::string_view text, unsigned& jobs) {
  // Four digits reach 9999 at most, so the sum cannot overflow; "0016" reads as 16, and "5000"
  // fails the limit below. The jobs are written only on success.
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
  // The problem is set before the value is judged, so it stands after a good value too, until
  // parse_command_line() puts it back.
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
    case valued_option::report:
      line.report = value;
      line.problem = usage_problem::missing_file;
      return !value.empty();
    case valued_option::root:
      line.root = value;
      line.problem = usage_problem::missing_folder;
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

void append_name(name_list& names, std::string_view name) {
  // Once names have spilled, count is 0 again, so the second test is what keeps a later name out
  // of the array, where all_names() would miss it. With A to D in place, E moves the four to the
  // vector and follows them there.
  if (names.count < name_list::in_place && names.spilled.empty()) {
    names.first[names.count++] = name;
  } else {
    spilled_names(names).push_back(name);
  }
}

std::vector<std::string_view>& spilled_names(name_list& names) {
  names.spilled.insert(names.spilled.begin(), names.first,
                       names.first + names.count);
  // With the count at 0, a second call inserts nothing, so no name is doubled.
  names.count = 0;
  return names.spilled;
}

command_line parse_command_line(std::span<const char* const> arguments) {
  command_line line{
      action::usage_error, false, {}, usage_problem::no_record, {}};
  std::size_t options_end = arguments.size();
  for (std::size_t i = 1; i < options_end; ++i) {
    const std::string_view argument = arguments[i];
    const argument_meaning meaning = kind_of(argument);
    switch (meaning.kind) {
      case argument_kind::end_of_options:
        // This ends the loop, as the next index is no longer below options_end, and marks where
        // the plain names begin.
        options_end = i;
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
      case argument_kind::quiet:
        line.quiet = true;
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
        // The option is the last argument. Taking an empty value fails, but sets the problem that
        // belongs to the option; only --digits tells a missing value from a wrong one.
        if (next && i + 1 == arguments.size()) {
          static_cast<void>(take_value(meaning.option, {}, line));
          if (meaning.option == valued_option::digits) {
            line.problem = usage_problem::missing_digits;
          }
          line.wrong = argument;
          return line;
        }
        // The next argument is the value whatever it looks like: "-o --plot" names a directory
        // "--plot", and even "--" is taken so.
        const std::string_view value =
            next ? std::string_view(arguments[++i]) : meaning.value;
        // A separate value has moved the index on, so its option now stands at i - 1; a joined one
        // is named whole, as "-jx".
        if (!take_value(meaning.option, value, line)) {
          // A wrong number of digits is named itself.
          line.wrong = meaning.option == valued_option::digits ? value
                       : next ? std::string_view(arguments[i - 1])
                              : argument;
          return line;
        }
        // Without this, a line with good options but no names would be told of as a fault of its
        // last valued option.
        line.problem = usage_problem::no_record;
        break;
      }
      case argument_kind::unknown:
        line.wrong = argument;
        line.problem = usage_problem::unknown_option;
        return line;
      case argument_kind::base_name:
        append_name(line.names, argument);
        break;
    }
  }
  // Without a "--", options_end is still the size, and this loop does not run.
  for (std::size_t i = options_end + 1; i < arguments.size(); ++i) {
    append_name(line.names, arguments[i]);
  }
  // A file of names is enough by itself, as its names are read only after parsing.
  if (!all_names(line.names).empty() || !line.files0_from.empty()) {
    line.what = action::convert;
  }
  return line;
}

void split_names(std::string_view bytes, std::vector<std::string_view>& names) {
  std::size_t start = 0;
  while (start < bytes.size()) {
    std::size_t end = bytes.find('\0', start);
    if (end == std::string_view::npos) end = bytes.size();
    if (end > start) names.push_back(bytes.substr(start, end - start));
    // For a last name without a NUL this is one past the size, which ends the loop. In "A\0\0B"
    // the starts are 0, 2, 3 and 5, and the empty piece at 2 is skipped.
    start = end + 1;
  }
}

}  // namespace rec2csv
