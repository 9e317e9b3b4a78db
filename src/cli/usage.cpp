// What the command says of itself: its usage, its help and its version.
#include <string>
#include <string_view>

#include "cli/command_line.h"

namespace rec2csv {

// Builds the whole usage error in `text` and prints nothing itself. The parts come in a fixed
// order: the line naming the problem, the usage lines, then the pointer to --help. Example:
// unknown_option with `line.wrong` "-x" gives "rec2csv: unknown option '-x'", the usage lines and
// the "Try" line.
void usage_error_text(const command_line& line, std::string& text) {
  // Everything below appends, so text left in the caller's string would otherwise come out ahead
  // of the message.
  text.clear();
  // There is no default case: a problem added to the enum without a case here would still give the
  // usage lines and the hint, but nothing saying what was wrong. Each message ends its own line,
  // since the usage lines follow directly.
  switch (line.problem) {
    // Nothing typed was wrong, so there is nothing to quote: the usage lines alone are the answer,
    // and the hint is left out below as well.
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
    // Here `line.wrong` is quoted as the option that lacks its number, while in wrong_digits it is
    // quoted as the number itself, as in "invalid number of digits '99': from 2 to 17". The range
    // is spelled out in both messages and in the help text, so a change of limits has to reach all
    // three.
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
    case usage_problem::missing_folder:
      text.append("rec2csv: option '")
          .append(line.wrong)
          .append("' requires a folder\n");
      break;
    // 0 is within the range because it asks for one thread per core, as the help text says.
    case usage_problem::bad_jobs:
      text.append("rec2csv: option '")
          .append(line.wrong)
          .append("' requires a number of threads from 0 to 4096\n");
      break;
  }
  // The usage lines end with a line break of their own, so the hint starts on a fresh line.
  text.append(usage_line);
  if (line.problem != usage_problem::no_record) {
    text.append("Try 'rec2csv --help' for more information.\n");
  }
}

// The usage lines of an error name every option; the help text begins with
// them.
#define USAGE_LINES                                                     \
  "usage: rec2csv [--plot] [--sync] [-r] [-j N] [-o DIR] [--digits N] " \
  "[--strict]\n"                                                        \
  "               [-q] [--progress] [--failed=FILE] [--report=FILE]\n"  \
  "               [--root=DIR] [--] BASE...\n"                          \
  "       rec2csv [OPTION]... --files0-from=FILE [BASE]...\n"           \
  "       rec2csv --help | --version\n"

// A view of a string literal, which lasts as long as the program and is set up at compile time, so
// the text can be used at any moment without a copy.
const std::string_view usage_line = USAGE_LINES;

// The usage lines are a macro because the compiler joins only adjacent literals into one; a
// string_view could not be joined this way. Line breaks come from the \n alone, so "into DIR, "
// and "under\n" print as one line. A new option needs its place both in USAGE_LINES and in this
// table.
const std::string_view usage_text = USAGE_LINES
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
    "                         than 512 bytes, naming the file and line;\n"
    "                         without it such a header converts as it reads,\n"
    "                         with a warning on the error stream naming the\n"
    "                         file, the line and the values taken\n"
    "  -q, --quiet            print no warnings\n"
    "  -r, --recursive        a BASE that is a folder converts every record\n"
    "                         NAME.hdr under it, in sorted order, without\n"
    "                         following links to folders\n"
    "  --files0-from=FILE     also convert the NUL-separated base names in\n"
    "                         FILE (- for standard input), after the others\n"
    "  --failed=FILE          write the base names of the records that\n"
    "                         failed into FILE, NUL-separated, to retry them\n"
    "                         with --files0-from=FILE\n"
    "  --report=FILE          write into FILE a CSV table of every record:\n"
    "                         its name, status, message, the system's reason,\n"
    "                         its warning, its four values and header lines\n"
    "  --root=DIR             with -o, a BASE under the folder DIR keeps its\n"
    "                         folder below DIR, as -r DIR puts it: a retry\n"
    "                         of --failed names lands where the first run's\n"
    "                         CSV files did\n"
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

#undef USAGE_LINES

// REC2CSV_VERSION must expand to a quoted string for the three pieces to join: "1.0" would give
// "rec2csv 1.0" and a line break, while a bare 1.0 would not compile.
const std::string_view version_text = "rec2csv " REC2CSV_VERSION "\n";

}  // namespace rec2csv
