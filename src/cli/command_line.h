// The command line: a few options and the base names of the records, in any
// order, as GNU tools take them.
#pragma once

#include <cstddef>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "numbers/number_text.h"

namespace rec2csv {

enum class action {
  convert,      // convert the records named by the base names
  help,         // print the usage text
  version,      // print the version line
  usage_error,  // no base name, or an option not understood
};

enum class usage_problem {
  no_record,          // no base name was given
  unknown_option,     // `wrong` is an option not understood
  missing_directory,  // `wrong` is --output-dir or -o without a directory
  missing_digits,     // `wrong` is --digits without a number
  wrong_digits,       // `wrong` is the number of --digits, not 2 to 17
  missing_file,       // `wrong` is --files0-from, --failed or --report
                      // without a file
  missing_folder,     // `wrong` is --root without a folder
  bad_jobs,           // `wrong` is -j or --jobs without a number of threads
};

// The base names of a command line, in their order. The few of a common run
// stay in place, so that reading a command line takes nothing from the heap;
// past in_place of them, they all move to `spilled`.
struct name_list {
  static constexpr std::size_t in_place = 4;
  std::string_view first[in_place];            // the names while they are few
  std::size_t count = 0;                       // how many of `first` are names
  std::vector<std::string_view> spilled = {};  // the names once they are many
};

// Appends `name` to `names`.
// Example: six names appended to an empty list -> all_names() gives the six,
// in order.
void append_name(name_list& names, std::string_view name);

// The names of `names` as one vector, to append many at once: those in place
// are moved into it first, and all_names() gives the vector from then on.
// Example: for {"A"}, spilled_names() gives {"A"}; appending "B" to it makes
// all_names() {"A", "B"}.
[[nodiscard]] std::vector<std::string_view>& spilled_names(name_list& names);

// Every name of `names`, in order.
[[nodiscard]] inline std::span<const std::string_view> all_names(
    const name_list& names) {
  if (!names.spilled.empty()) return names.spilled;
  return {names.first, names.count};
}

// Appends the NUL-separated names in `bytes` to `names`, pointing into
// `bytes`; a final NUL may be left out, and empty names are skipped.
// Example: "A\0B C\0\0-D" -> "A", "B C", "-D".
void split_names(std::string_view bytes, std::vector<std::string_view>& names);

struct command_line {
  action what;
  bool plot;                    // --plot: a picture of each record as well
  std::string_view output_dir;  // --output-dir: where the outputs go, or
                                // empty for beside each record
  usage_problem problem;        // with usage_error: what is wrong
  std::string_view wrong;       // the argument at fault, if any
  bool sync = false;            // --sync: the new names flushed before the
                                // run ends
  int digits = default_digits;  // --digits: significant digits of each value
  bool strict = false;          // --strict: refuse a header or sample file
                                // that holds anything but its numbers
  bool recursive = false;       // -r: a folder converts the records under it
  std::string_view files0_from = {};  // --files0-from: a file of names, "-"
                                      // for standard input, or empty
  std::string_view failed = {};       // --failed: the file for the failed names
  std::string_view report = {};       // --report: the file for the run's report
  std::string_view root = {};  // --root: a name under this folder keeps its
                               // folder below it under -o DIR
  unsigned jobs = 1;           // -j: threads, 0 for one per core
  bool progress = false;       // --progress: a progress line as it runs
  bool quiet = false;          // -q: no warnings
  // The base names, in their order, pointing into the arguments; the run
  // appends the names that --files0-from reads.
  name_list names = {};
};

// Options may stand before, between or after the base names, up to a "--",
// which ends them: "--plot", "--sync", "--strict", "--help" or "-h",
// "--version" or
// "-V", "-r" or "--recursive", "--progress", "-q" or "--quiet", and the
// options with a value,
// each as "--NAME VALUE", "--NAME=VALUE" and, where it has a short form, "-X
// VALUE" or "-XVALUE": "--output-dir" or "-o" with a directory,
// "--files0-from", "--failed" and "--report" with a file, "--root" with a
// folder,
// "--jobs" or "-j" with a
// number of threads, up to 4096, and "--digits" with a number of digits
// from 2 to 17 (the last one given of each counts). Every
// other argument that starts with a dash, except "-" alone, is an option
// not understood, and the first of --help, --version, such an option or an
// option without its value decides the action. Every argument after the
// "--" is a base name, and the base names are gathered in their order.
// `arguments` starts with the program's name.
// Example: {"rec2csv", "RUN1", "--plot"} -> convert with plot, names "RUN1";
// {"rec2csv", "--", "--help"} -> convert, names "--help";
// {"rec2csv", "--plot", "A", "--", "--plot"} -> convert with plot, names
// "A", "--plot";
// {"rec2csv", "-o", "out", "RUN1"} -> convert, output_dir "out";
// {"rec2csv", "-v", "RUN1"} -> usage_error, unknown_option, wrong "-v";
// {"rec2csv", "--plot"} -> usage_error, no_record;
// {"rec2csv", "--digits", "17", "RUN1"} -> convert, digits 17;
// {"rec2csv", "--digits=1", "RUN1"} -> usage_error, wrong_digits, wrong "1";
// {"rec2csv", "-r", "-j0", "--files0-from=-"} -> convert, recursive, jobs 0,
// files0_from "-", no names.
[[nodiscard]] command_line parse_command_line(
    std::span<const char* const> arguments);

// The text of a usage error on the error stream: for an option not
// understood, without its directory or with a wrong number of digits, a
// line naming it, the usage line and a pointer to --help; for a missing
// base name, the usage line alone.
// Example: unknown_option "-v" -> "rec2csv: unknown option '-v'\n" +
// usage_line + "Try 'rec2csv --help' for more information.\n".
void usage_error_text(const command_line& line, std::string& text);

// What --help prints, the usage line of a usage error, and what --version
// prints.
extern const std::string_view usage_text;
extern const std::string_view usage_line;
extern const std::string_view version_text;

}  // namespace rec2csv
