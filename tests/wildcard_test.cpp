// The wildcards the Windows build expands itself: the matching rule, and the
// expansion over a real directory through the file seam, which runs the
// same here as on Windows.
#include "cli/wildcard.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include "cli/command_line.h"
#include "os/file_io.h"

namespace rec2csv {
namespace {

// Each row pairs a pattern with a name. "*a*b" on "xaxbxab" needs the second star to grow: a match
// that stopped at the first b would leave "xab" over, so the star has to take "xbxa" before the
// last b fits. A name with a leading dot matches only when the pattern spells out that dot, hence
// true for ".*" and false for "*hidden". ASCII letters fold on every platform, while rows with
// names_fold_case expect whatever the platform does.
TEST(Wildcard, MatchesAsAUnixShellDoes) {
  struct match_case {
    const char* pattern;
    const char* name;
    bool matches;
  };
  // clang-format off
  const match_case cases[] = {
      {"*.hdr", "RUN1.HDR", true},              // contract examples
      {"R?N1.hdr", "R\u00fcN1.hdr", true},
      {"*.hdr", ".RUN1.hdr", false},
      {"?.hdr", "ab.hdr", false},
      {"*.hdr", "RUN1.hdr", true},
      {"*.hdr", "RUN1.dat", false},
      {"*.hdr", "RUN1.hdr.bak", false},
      {"*.hdr", "run with spaces.hdr", true},
      {"*", "anything at all", true},
      {"*", "", true},
      {"", "", true},
      {"", "a", false},
      {"RUN*", "RUN", true},
      {"R*1*.hdr", "RUN11.hdr", true},
      {"*a*b", "xaxbxab", true},
      {"*a*b", "xaxbxa", false},
      {"?", "\u00e4", true},                    // two bytes, one character
      {"??", "\u00e4", false},
      {"?", "\u20ac", true},                    // three bytes
      {"*\u00e4*", "Messung-\u00e4.hdr", true},
      // Letters beyond ASCII fold as Windows folds them, only there.
      {"*\u00c4*", "Messung-\u00e4.hdr", names_fold_case},
      {"\u00e9*", "\u00c91.hdr", names_fold_case},
      {"\u00c9?.hdr", "\u00e91.hdr", names_fold_case},
      {"\u00e9*", "e1.hdr", false},
      {"\u00e9*", "\u00e91.hdr", true},
      {".*", ".hidden", true},
      {"*hidden", ".hidden", false},
      {"**.hdr", "a.hdr", true},
      {"a?c", "abc", true},
      {"a?c", "ac", false},
  };
  // clang-format on
  for (const match_case& c : cases) {
    // All rows share one expectation, so the trace is what tells which row failed. The std::string
    // is needed because two character pointers cannot be added.
    SCOPED_TRACE(std::string(c.pattern) + " / " + c.name);
    EXPECT_EQ(matches_wildcard(c.pattern, c.name), c.matches);
  }
}

// Each side is one character given as its UTF-8 bytes, so an accented letter is a string of two
// bytes. A lone lead byte such as "\xc3" is still comparable, and equals just the same byte.
TEST(Wildcard, NameCharactersFoldAsTheSystemFoldsThem) {
  struct character_case {
    const char* a;
    const char* b;
    bool same;
  };
  // clang-format off
  const character_case cases[] = {
      {"e", "E", true},                          // contract examples
      {"\u00e9", "\u00c9", names_fold_case},
      {"e", "f", false},
      {"\u00e9", "\u00e9", true},
      {"\u00e9", "e", false},
      {"\u03c3", "\u03a3", names_fold_case},     // Greek sigma
      {"\u0436", "\u0416", names_fold_case},     // Cyrillic zhe
      {"\xc3", "\xc3", true},                   // not UTF-8: only itself
      {"\xc3", "\xc4", false},
  };
  // clang-format on
  for (const character_case& c : cases) {
    SCOPED_TRACE(std::string(c.a) + " / " + c.b);
    EXPECT_EQ(same_name_character(c.a, c.b), c.same);
  }
}

// Owns a fresh directory for one test and removes it with its contents at the end of the scope.
// The path stays empty if no directory could be made, so a test asserts on it before building
// names from it.
struct scratch_dir {
  std::string path;
  scratch_dir() {
    // Built for Windows too, where there is no mkdtemp.
    for (int attempt = 0; attempt < 100 && path.empty(); ++attempt) {
      const std::filesystem::path candidate =
          std::filesystem::temp_directory_path() /
          ("rec2csv-wildcard-" + std::to_string(std::random_device{}()));
      std::error_code error;
      // True only if this call made the directory. One that already exists gives false, so the
      // loop draws another number and the destructor can never remove a directory that belongs to
      // someone else.
      if (std::filesystem::create_directory(candidate, error)) {
        // Forward slashes on every platform, so tests can append "/" and a name. A path that is no
        // longer empty also ends the loop.
        path = candidate.generic_string();
      }
    }
  }
  ~scratch_dir() {
    // The overload with an error code reports failures without throwing a filesystem_error, which
    // must not leave a destructor.
    std::error_code ignored;
    std::filesystem::remove_all(path, ignored);
  }
  // A copy would remove the same directory a second time, possibly while the other object still
  // uses it.
  scratch_dir(const scratch_dir&) = delete;
  scratch_dir& operator=(const scratch_dir&) = delete;
};

// Creates a file and the directories above it; the name is UTF-8 on every
// platform.
void make_file(const std::string& name) {
  // A path built from char8_t is read as UTF-8. Plain char would be read in the native narrow
  // encoding, which on Windows need not be UTF-8.
  const std::filesystem::path path(std::u8string(
      reinterpret_cast<const char8_t*>(name.data()), name.size()));
  std::filesystem::create_directories(path.parent_path());
  // The temporary stream closes at the end of the statement. A name the system refuses raises no
  // error here; the file is simply absent, which the test below checks for "R*.hdr".
  std::ofstream(path) << "x";
}

// Byte order puts "R*.hdr" before "R1.hdr" before "R?.hdr" (0x2A, 0x31, 0x3F), and capitals before
// "run with spaces.hdr". The pattern "R*.hdr" also matches that last name, because r and R fold
// together.
TEST(Wildcard, ExpandsNamesThatNameNoFile) {
  scratch_dir dir;
  ASSERT_FALSE(dir.path.empty());
  const std::string d = dir.path + "/";
  for (const char* file :
       {"B.hdr", "A.hdr", "A.dat", "run with spaces.hdr", "Messung-\u00e4.hdr",
        ".hidden.hdr", "R*.hdr", "R?.hdr", "R1.hdr", "RX", "sub/C.hdr"}) {
    make_file(d + file);
  }
  // Windows names cannot hold wildcards, so there the rows of such names
  // have no counterpart.
  record_dir opened;
  ASSERT_TRUE(open_record_dir(d, opened));
  // Asks the file system itself whether the name could be created, and the expected lists below
  // follow the answer.
  const bool wild_names = exists(opened, "R*.hdr");
  close_record_dir(opened);
  struct expand_case {
    const char* name;
    std::vector<std::string> arguments;  // after the program's name
    std::vector<std::string> expanded;
  };
  // clang-format off
  const expand_case cases[] = {
      {"every header, in byte order, with the directory as typed",
       {d + "*.hdr"},
       wild_names
           ? std::vector<std::string>{d + "A.hdr", d + "B.hdr",
                                      d + "Messung-\u00e4.hdr", d + "R*.hdr",
                                      d + "R1.hdr", d + "R?.hdr",
                                      d + "run with spaces.hdr"}
           : std::vector<std::string>{d + "A.hdr", d + "B.hdr",
                                      d + "Messung-\u00e4.hdr", d + "R1.hdr",
                                      d + "run with spaces.hdr"}},
      {"a question mark", {d + "?.hdr"}, {d + "A.hdr", d + "B.hdr"}},
      {"each argument in its place",
       {"--plot", d + "A.*", "--", d + "sub/*"},
       {"--plot", d + "A.dat", d + "A.hdr", "--", d + "sub/C.hdr"}},
      {"a name that matches nothing stays as typed",
       {d + "*.csv", "plain"}, {d + "*.csv", "plain"}},
      {"a file of the name as typed is taken as it is",
       {d + "R*.hdr"},
       wild_names ? std::vector<std::string>{d + "R*.hdr"}
                  : std::vector<std::string>{d + "R1.hdr",
                                             d + "run with spaces.hdr"}},
      {"so is a record whose header has the name as typed",
       {d + "R?"}, {d + (wild_names ? "R?" : "RX")}},
      {"a directory that cannot be read: as typed",
       {d + "none/*.hdr"}, {d + "none/*.hdr"}},
      {"wildcards in the directory part: as typed",
       {d + "s*/C.hdr"}, {d + "s*/C.hdr"}},
  };
  // clang-format on
  for (const expand_case& c : cases) {
    SCOPED_TRACE(c.name);
    // The first element is the program's name. It holds a wildcard here to show that it comes back
    // unchanged.
    std::vector<std::string> arguments{"rec*2csv"};
    arguments.insert(arguments.end(), c.arguments.begin(), c.arguments.end());
    expand_wildcards(arguments);
    std::vector<std::string> expected{"rec*2csv"};
    expected.insert(expected.end(), c.expanded.begin(), c.expanded.end());
    EXPECT_EQ(arguments, expected);
  }
}

TEST(Wildcard, ExpandsInTheWorkingDirectory) {
  scratch_dir dir;
  ASSERT_FALSE(dir.path.empty());
  make_file(dir.path + "/RUN1.hdr");
  // The working directory belongs to the whole process, so it is saved here and put back before
  // the check and before the scratch directory is removed.
  const std::filesystem::path before = std::filesystem::current_path();
  std::filesystem::current_path(dir.path);
  std::vector<std::string> arguments{"rec2csv", "*.hdr"};
  expand_wildcards(arguments);
  std::filesystem::current_path(before);
  EXPECT_EQ(arguments, (std::vector<std::string>{"rec2csv", "RUN1.hdr"}));
}

// Files planted in a shared folder with the names of options stay names,
// so that `rec2csv *.hdr` converts them as records, nowhere else.
TEST(Wildcard, MatchesAreNeverOptions) {
  scratch_dir dir;
  ASSERT_FALSE(dir.path.empty());
  for (const char* file :
       {"--files0-from=L.hdr", "--output-dir=X.hdr", "-oX.hdr", "A.hdr"}) {
    make_file(dir.path + "/" + file);
  }
  const std::filesystem::path before = std::filesystem::current_path();
  std::filesystem::current_path(dir.path);
  std::vector<std::string> arguments{"rec2csv", "*.hdr"};
  expand_wildcards(arguments);
  std::filesystem::current_path(before);
  // Matches that begin with a dash gain "./", while "A.hdr" stays bare.
  EXPECT_EQ(arguments, (std::vector<std::string>{
                           "rec2csv", "./--files0-from=L.hdr",
                           "./--output-dir=X.hdr", "./-oX.hdr", "A.hdr"}));
  // The pointers borrow from the strings in arguments, which therefore must not change while the
  // parsed line may still refer to them.
  const command_line line = parse_command_line(std::vector<const char*>{
      arguments[0].c_str(), arguments[1].c_str(), arguments[2].c_str(),
      arguments[3].c_str(), arguments[4].c_str()});
  EXPECT_EQ(line.what, action::convert);
  EXPECT_TRUE(line.output_dir.empty());
  EXPECT_TRUE(line.files0_from.empty());
  // All four files count as names. Had "--output-dir=X.hdr" been read as an option, output_dir
  // would be set and one name would be lacking.
  EXPECT_EQ(all_names(line.names).size(), 4u);
}

}  // namespace
}  // namespace rec2csv
