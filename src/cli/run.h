// The command's run: its command line read once, then each record it names
// converted.
#pragma once

#include <span>

namespace rec2csv {

// Runs the command line `arguments`, the program's name first. Each base name
// converts its record in turn, exactly as a run with that name alone would:
// reads BASE.hdr and the first 512 bytes of BASE.dat, then creates BASE.csv.
// Every failure prints its message on standard output and gives status_failure;
// a value beyond the double range writes the lines before it, prints the
// overflow report on the error stream and gives status_overflow. No failure
// before the CSV file is opened touches an existing CSV file. The status is
// that of the first record that failed, or status_success. Example: {"rec2csv",
// "RUN1"} with RUN1.hdr and RUN1.dat present -> writes RUN1.csv, prints
// nothing, returns 0.
[[nodiscard]] int run(std::span<const char* const> arguments);

}  // namespace rec2csv
