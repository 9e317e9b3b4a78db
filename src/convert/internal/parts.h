// Inside the conversion of a record: where its outputs go, what a run's
// records share, and the steps from the name to the finished files.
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
#include "os/file_io.h"
#include "os/leftovers.h"
#include "os/output_text.h"

namespace rec2csv {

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

// A folder's listing as one thread keeps it while the folder stays open:
// whether the run was asked for it, and what it gave (none where the run
// lists no folders, or not this one).
struct kept_listing {
  bool sought = false;
  const temporary_names* names = nullptr;
};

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

struct waiting_batch;

// What a record converted in a run keeps beside its record_buffers, from
// one record to the next and with the run: the run's output directory, if
// it has one, and the folder under it that the last record's outputs went
// to (with -r and -o); the run's listings of its output folders, if it
// makes them, and this thread's of the record's directory, of `below` and
// of the output directory; the folders that received new names; where new
// files wait for their names, if they do; whether a leftover temporary
// file was told of; and what the record tells back: where its report row
// is kept, if the run reports, and the length of its base name.
struct record_ties {
  output_dir* elsewhere = nullptr;
  record_dir below;
  std::string below_path;
  bool below_opened = false;
  temporary_listings* listings = nullptr;
  kept_listing dir_listing;
  kept_listing below_listing;
  kept_listing out_listing;
  named_folders folders;
  waiting_batch* waiting = nullptr;
  bool told = false;
  record_report* report = nullptr;
  std::size_t base_length = 0;
};

// The files of one record: the directory its inputs are read from and the
// one its outputs go to, where the last part of its names starts, the
// run's output directory, if it has one, the text naming the folder the
// outputs go to there, whether that folder is open, and the run's listing
// of its temporary names, if it has one.
struct record_files {
  const record_dir& in;
  const record_dir& out;
  std::size_t leaf;
  output_dir* elsewhere;
  std::string_view prefix;
  bool out_opened;
  const temporary_names* temporaries = nullptr;
};

// The listing of the temporary names in `out`, the folder the outputs of a
// record go to, which `key` (output_folder_key()) tells among the run's
// folders, as this thread keeps it in `kept`: made for the first record
// that writes there (another thread waits for it meanwhile), and none
// where too few of the run's records write there or another folder took
// its path during the run.
const temporary_names* listing_of(temporary_listings& run, std::string_view key,
                                  const record_dir& out, kept_listing& kept);

record_status fail(const message_sink& sink, record_status status,
                   const std::string& name, int line_number = 0);

// Whether `ending` is that of one of a record's files, in either case where
// the file systems fold it.
bool is_record_ending(std::string_view ending);

// The length of the base name that names the record: a name as tab
// completion gives it, with the ending of one of the record's files, names
// the record without that ending, unless a header of the name as typed
// exists. `name` is a buffer for composing names; `leaf` where the name's
// last part starts, in the record's directory `dir`.
std::size_t record_base(std::string_view typed, const record_dir& dir,
                        std::size_t leaf, std::string& name);

// Reads the record's header and sample file into `input`, strictly or not,
// as `options` ask.
// `name` is one buffer for the names in turn, of any length the operating
// system accepts.
// Reading leniently with `warn`, a header that a strict reading refuses
// says a warning (warning_prefix, header_warning_text(), a line feed) on
// the error stream.
record_status read_record(std::string_view base_name, const record_files& files,
                          const record_options& options, std::string& name,
                          record_input& input, const message_sink& sink);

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

// Closes the folders that `buffers` and `ties` kept open from one record to
// the next.
void close_kept(record_buffers& buffers, record_ties& ties);

// Converts the record that the argument `typed` names, or with `write`
// false only reads it. Every file of the record is reached through its
// directory, opened once into buffers.dir (and kept there for the next
// record while they share it), so that all of them are in the directory
// that was read; the outputs go there too, or to the run's output
// directory ties.elsewhere where it has one, in its folder `below` (empty
// for the directory itself). Where `listed` is known, the folder opened must
// be that one, which the walk listed, else the record is not found.
record_status convert_typed(std::string_view typed,
                            const record_options& options, bool write,
                            std::string_view below, const message_sink& sink,
                            record_buffers& buffers, record_input& input,
                            record_ties& ties, file_identity listed = {});

}  // namespace rec2csv
