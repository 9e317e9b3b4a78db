// What the tests of the routines share.
#pragma once

#include <filesystem>
#include <random>
#include <string>

namespace rec2csv_test {

// A new folder of this run's own under the temporary directory: a fixed
// name would meet another user's leftover, or a suite running at once.
// Example: scratch("find") -> "/tmp/find-1755760611", made empty.
inline std::string scratch(const char* name) {
  namespace fs = std::filesystem;
  for (;;) {
    const fs::path candidate =
        fs::temp_directory_path() /
        (std::string(name) + "-" + std::to_string(std::random_device{}()));
    if (fs::create_directory(candidate)) return candidate.generic_string();
  }
}

}  // namespace rec2csv_test
