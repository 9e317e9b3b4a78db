// The parts of the file seam that are plain computation, checked alike for
// every platform.
#include "os/file_io.h"

#include <gtest/gtest.h>

#include <string>

#ifdef _WIN32
#include "os/windows/windows.h"
#endif

namespace rec2csv {
namespace {

std::string stem_of(const std::string& leaf) {
  char name[temporary_room];
  const std::size_t length = temporary_stem(leaf, name);
  EXPECT_EQ(std::string(name).size(), length);
  return std::string(name, length);
}

// Every leaf a file system takes gets a temporary name that fits with the
// suffix of a further attempt: the plain one while it fits, else a short
// one of the same family, the same on every run.
TEST(FileSeam, TemporaryNamesFitEveryLegalLeaf) {
  EXPECT_EQ(stem_of("RUN1.csv"), ".RUN1.csv.rec2csv-new");  // the example
  const std::string longest_plain(
      longest_name - 1 - temporary_ending.size() - attempt_suffix, 'n');
  EXPECT_EQ(stem_of(longest_plain), "." + longest_plain + ".rec2csv-new");
  for (const std::size_t length : {longest_plain.size() + 1, longest_name}) {
    SCOPED_TRACE(length);
    const std::string leaf(length, 'n');
    const std::string stem = stem_of(leaf);
    EXPECT_EQ(stem.size(), 1 + 16 + temporary_ending.size());
    EXPECT_EQ(stem.front(), '.');
    EXPECT_EQ(stem.substr(17), temporary_ending);
    EXPECT_EQ(stem_of(leaf), stem);
    EXPECT_NE(stem_of(leaf.substr(1) + "m"), stem);
  }
}

#ifdef _WIN32
// The names the Windows seam hands to the system: full paths after \\?\,
// and none at all for a path with a part that names a device.
TEST(FileSeam, WindowsNamesAreFullPathsAndNeverDevices) {
  const std::wstring here = system_name("");
  ASSERT_TRUE(here.starts_with(L"\\\\?\\")) << utf8(here.c_str());
  const std::wstring file = system_name("data/RUN1.hdr");
  EXPECT_EQ(file,
            here + (here.ends_with(L"\\") ? L"" : L"\\") + L"data\\RUN1.hdr");
  EXPECT_EQ(system_name("data/./x/../RUN1.hdr"), file);
  for (const char* device : {"AUX", "out/com1.csv", "Nul.txt", "CON/R.hdr",
                             "lpt9", "conout$", "prn .csv", "COM\u00b2"}) {
    EXPECT_EQ(system_name(device), L"") << device;
  }
  for (const char* name :
       {"AUXILIARY", "COM10", "CONSOLE.hdr", "NULL", "com"}) {
    EXPECT_NE(system_name(name), L"") << name;
  }
}
#endif

}  // namespace
}  // namespace rec2csv
