// The wildcards of the command line, end to end: the Windows build expands
// them itself, so `rec2csv *.hdr` works from cmd.exe and PowerShell as it
// does from a Unix shell; elsewhere the shell has expanded them already and
// the converter takes each argument as it comes.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "e2e.h"

namespace rec2csv_test {
namespace {

const std::string header = example_header();
const std::string samples = example_samples();
const std::string expected = golden("RUN1.csv");

std::vector<file_spec> records(const std::vector<std::string>& bases) {
  std::vector<file_spec> files;
  for (const std::string& base : bases) {
    files.push_back({base + ".hdr", header});
    files.push_back({base + ".dat", samples});
  }
  return files;
}

std::string cant_find(const std::string& name) {
  return "ERROR: can't find file " + name + "\n";
}

TEST(Wildcards, TheWindowsBuildExpandsThemAsAUnixShellWould) {
  if (!target_is_windows()) {
    // A Unix shell has expanded them before the program starts, so a
    // wildcard the program sees is a name as typed.
    check({"a wildcard reaching the program is a name",
           records({"A"}),
           {"*.hdr"},
           cant_find("*.hdr.hdr"),
           "",
           1,
           {}});
    return;
  }
  const std::string spaced = "run with spaces";
  const std::string accented = "Messung-\u00e4";
  // clang-format off
  const run_case cases[] = {
      {"every header of the folder, names with spaces and accents too",
       records({"A", spaced, accented}),
       {"*.hdr"}, "", "", 0,
       {{"A.csv", expected}, {spaced + ".csv", expected},
        {accented + ".csv", expected}}},
      {"a folder with a backslash, and a question mark",
       records({"data/RUN1", "data/RUN2", "data/RUN10"}),
       {"data\\RUN?.hdr"}, "", "", 0,
       {{"data/RUN1.csv", expected}, {"data/RUN2.csv", expected}}},
      {"a failed record among them names the file as expanded",
       {{"data/A.hdr", header}, {"data/A.dat", samples},
        {"data/B.hdr", header}},
       {"data\\*.hdr"}, cant_find("data\\B.dat"), "", 1,
       {{"data/A.csv", expected}}},
      {"with an option before and after",
       records({accented}),
       {"--plot", "*.dat", "--plot"}, "", "", 0,
       {{accented + ".csv", expected},
        {accented + ".svg", documentation("RUN1.svg")}}},
      {"letters beyond ASCII in either case, as Windows folds them",
       records({"\u00c91", "e2"}),
       {"\u00e9*.hdr"}, "", "", 0,
       {{"\u00c91.csv", expected}}},
      {"a pattern that matches nothing stays as typed", records({"A"}),
       {"*.txt"}, cant_find("*.txt.hdr"), "", 1, {}},
  };
  // clang-format on
  for (const run_case& c : cases) check(c);
}

}  // namespace
}  // namespace rec2csv_test
