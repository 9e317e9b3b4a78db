// Inside convert: where a record's outputs go and how each is written,
// beside the inputs or in the run's output directory, where each name is
// claimed once, and the listings of the temporary names in the folders the
// outputs go to.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <map>
#include <mutex>
#include <set>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <utility>

#include "convert/convert.h"
#include "convert/internal/ties.h"
#include "os/file_io.h"
#include "os/leftovers.h"
#include "os/output_text.h"

namespace rec2csv {

// Where a run writes its outputs when --output-dir names a directory: that
// directory, opened once for the whole run, the text that names it in
// messages (ending in a separator), and the file names written to it so far
// with the files they are, so that a second record whose CSV meets the
// first one's, by the same name or by one the file system takes as the
// same file, fails instead of replacing the first one's output.
struct output_dir {
  record_dir dir;
  bool opened = false;
  std::string prefix;
  std::unordered_set<std::string> written;
  std::mutex claiming;  // threads of one run claim names in turn
  std::set<std::pair<unsigned long long, unsigned long long>> files;
  // The names written, their ASCII letters in lower case, for the file
  // systems that fold case but give each spelling a file number of its own
  // (FAT through FUSE).
  std::unordered_set<std::string> folded;
  bool wide_names = false;  // a name written holds bytes beyond ASCII
  int error = 0;            // why it could not be opened
  // The names written, each as its folder's identity and its own name.
  std::unordered_set<std::string> placed;
};

// The listings of the temporary names in the folders a run's outputs go
// to, shared by its threads: each folder is listed once, for the first
// record that writes there, where enough of the run's records write there
// to pay for reading it (see os/leftovers.h).
struct temporary_listings {
  // The run's records by the folder their outputs go to, as
  // output_folder_key() names it.
  std::unordered_map<std::string_view, std::size_t> records;
  struct folder {
    file_identity identity;
    bool ready = false;  // `names` is complete, under `turn`
    temporary_names names;
  };
  std::mutex turn;                        // threads reach `folders` in turn
  std::condition_variable listed;         // a folder's `names` are ready
  std::map<std::string, folder> folders;  // by the folder's path
};

// Fewer records than this in a folder look for their leftovers themselves.
constexpr std::size_t records_worth_a_listing = 16;

// The text that tells the folder a record's outputs go to in a run: the
// folder `below` under the output directory where the run has one, else the
// folder of the name as typed.
// Example: output_folder_key("data/RUN1", false, "") -> "data/";
// output_folder_key("data/RUN1", true, "") -> "".
[[nodiscard]] inline std::string_view output_folder_key(
    std::string_view typed, bool elsewhere, std::string_view below) {
  return elsewhere ? below : typed.substr(0, leaf_start(typed));
}

// The listing of the temporary names in `out`, the folder the outputs of a
// record go to, which `key` (output_folder_key()) tells among the run's
// folders, as this thread keeps it in `kept`: made for the first record
// that writes there (another thread waits for it meanwhile), and none
// where too few of the run's records write there or another folder took
// its path during the run.
const temporary_names* listing_of(temporary_listings& run, std::string_view key,
                                  const record_dir& out, kept_listing& kept);

// Composes in `name` the output of `base_name` with `ending`: beside the
// inputs, or under the record's own file name in the output directory.
// Gives where the file's own name starts in `name`.
std::size_t output_name(std::string_view base_name, const record_files& files,
                        std::string_view ending, std::string& name);

// Says once in a run that a temporary file stays, in a directory that lets
// files be made but not removed, naming the first such file: `kept` in the
// folder of the output `name`, whose own name starts at `leaf`.
void tell_leftover(const std::string& name, std::size_t leaf,
                   const leftover_name& kept, bool& told,
                   const message_sink& sink);

// Writes the text `text` makes to the output `name`, whose own name starts
// at `leaf`, and says whether it was written; where new files wait, a new
// one waits in ties.waiting.
bool write_output(const record_files& files, const std::string& name,
                  std::size_t leaf, const output_text& text, record_ties& ties,
                  const message_sink& sink);

// Whether the CSV file `name` may be written in the output directory: its
// folder is open, and no earlier record of this run wrote that file there,
// by that name or one that the file system takes as the same file.
bool claim_output(const record_files& files, const std::string& name);

// Keeps the file that the CSV `name` written to the output directory is.
void note_output(const record_files& files, const std::string& name,
                 std::size_t leaf);

// Opens the directory `path` for the outputs of the run, with `make` first
// making it where it is missing, with no more access than any of the
// folders `mirrored` (those whose records go straight into it) and its
// owner all; the folders above it that it makes get what the umask leaves.
// `folders`, where given, collects the folder of each folder made. Where it
// cannot be opened, every record fails as its CSV file cannot be written
// there.
// Example: open_output_dir("new/mirror", true, out, nullptr, {"a/", "b/"})
// with new/ missing, a/ of mode 0750 and b/ of mode 0705 -> new/mirror/ is
// made with mode 0700, and new/ with what the umask leaves.
void open_output_dir(std::string_view path, bool make, output_dir& out,
                     named_folders* folders = nullptr,
                     std::span<const std::string_view> mirrored = {});

}  // namespace rec2csv
