// What the files of a conversion share among themselves.
#pragma once

#include <atomic>
#include <cstddef>
#include <mutex>
#include <set>
#include <span>
#include <string>
#include <string_view>
#include <unordered_set>
#include <utility>

#include "convert/convert.h"
#include "os/file_io.h"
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
// at `leaf`, and says whether it was written.
bool write_output(const record_files& files, const std::string& name,
                  std::size_t leaf, const output_text& text,
                  record_buffers& buffers, const message_sink& sink);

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

// Closes the folders that `buffers` kept open from one record to the next.
void close_kept(record_buffers& buffers);

// Converts the record that the argument `typed` names, or with `write`
// false only reads it. Every file of the record is reached through its
// directory, opened once into buffers.dir (and kept there for the next
// record while they share it), so that all of them are in the directory
// that was read; the outputs go there too, or to the run's output
// directory `elsewhere` where it has one, in its folder `below` (empty for
// the directory itself). Where `listed` is known, the folder opened must be
// that one, which the walk listed, else the record is not found.
record_status convert_typed(std::string_view typed,
                            const record_options& options, bool write,
                            output_dir* elsewhere, std::string_view below,
                            const message_sink& sink, record_buffers& buffers,
                            record_input& input, file_identity listed = {});

}  // namespace rec2csv
