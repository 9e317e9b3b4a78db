#include <span>
#include <string>
#include <vector>

#include "cli/run.h"
#include "cli/wildcard.h"
#include "os/file_io.h"

int main(int argc, char** argv) {
  rec2csv::prepare_process();
  const std::span<const char* const> arguments =
      rec2csv::utf8_arguments(argc, argv);
  if (rec2csv::shell_expands_wildcards()) return rec2csv::run(arguments);
  // Where the shell left the wildcards, the program expands them, as a Unix
  // shell would have.
  std::vector<std::string> texts;
  std::vector<const char*> pointers;
  return rec2csv::run(rec2csv::expanded_arguments(arguments, texts, pointers));
}
