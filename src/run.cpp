#include "run.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstring>
#include <deque>
#include <functional>
#include <memory>
#include <set>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <vector>

#include "batch.h"
#include "cli.h"
#include "csv.h"
#include "file_io.h"
#include "header.h"
#include "plot.h"

namespace rec2csv {

namespace {

constexpr std::string_view folder_without_r =
    " is a folder: use -r to "
    "convert the records under it\n";
constexpr std::string_view cant_read_folder = "ERROR: can't read folder ";
// How the one notice of a run about a temporary file that stays begins.
constexpr std::string_view leftover_notice = "rec2csv: cannot remove ";
constexpr std::string_view overflow_report =
    "\r\nrun-time error M6104: MATH\r\n- floating-point error: overflow\r\n";

// How each ending of a record's conversion is told: the message before the
// file's name (none for success and overflow, whose report is the one
// above), and the exit status.
struct ending {
  record_status status;
  std::string_view message;
  int exit_status;
};

constexpr ending endings[] = {
    {record_status::success, {}, status_success},
    {record_status::not_found, "ERROR: can't find file ", status_failure},
    {record_status::improper_data, "ERROR: improper data format in ",
     status_failure},
    {record_status::improper_header, "ERROR: improper header format in ",
     status_failure},
    {record_status::cant_write, "ERROR: can't write file ", status_failure},
    {record_status::overflow, {}, status_overflow},
};

// The table is in the order of record_status, so that a status is its index.
constexpr bool in_order() {
  for (std::size_t i = 0; i < std::size(endings); ++i) {
    if (static_cast<std::size_t>(endings[i].status) != i) return false;
  }
  return true;
}
static_assert(in_order());

const ending& ending_of(record_status status) {
  return endings[static_cast<std::size_t>(status)];
}

record_status fail(const message_sink& sink, record_status status,
                   const std::string& name, int line_number = 0) {
  std::string line;
  failure_text(status, name, line_number, line);
  sink.say(sink.context, report_stream::output, line);
  return status;
}

// The command's sink: it prints.
void print(void*, report_stream stream, std::string_view text) {
  report(stream, text);
}

// Whether `ending` is that of one of a record's files, in either case where
// the file systems fold it.
bool is_record_ending(std::string_view ending) {
  char folded[4];
  if (names_fold_case && ending.size() == sizeof folded) {
    for (std::size_t i = 0; i < sizeof folded; ++i) {
      const char c = ending[i];
      folded[i] = c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
    }
    ending = std::string_view(folded, sizeof folded);
  }
  return ending == ".hdr" || ending == ".dat" || ending == ".csv" ||
         ending == ".svg";
}

// The length of the base name that names the record: a name as tab
// completion gives it, with the ending of one of the record's files, names
// the record without that ending, unless a header of the name as typed
// exists. `name` is a buffer for composing names; `leaf` where the name's
// last part starts, in the record's directory `dir`.
std::size_t record_base(std::string_view typed, const record_dir& dir,
                        std::size_t leaf, std::string& name) {
  const std::size_t n = typed.size();
  if (n < 4 || !is_record_ending(typed.substr(n - 4))) return n;
  name.assign(typed).append(".hdr");
  if (exists(dir, name.c_str() + leaf)) return n;
  name.assign(typed.substr(0, n - 4)).append(".hdr");
  return exists(dir, name.c_str() + leaf) ? n - 4 : n;
}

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
  std::atomic_flag claiming;  // threads of one run claim names in turn
  std::set<std::pair<unsigned long long, unsigned long long>> files;
  // The names written, their ASCII letters in lower case, for the file
  // systems that fold case but give each spelling a file number of its own
  // (FAT through FUSE).
  std::unordered_set<std::string> folded;
};

// The files of one record: the directory its inputs are read from and the
// one its outputs go to, where the last part of its names starts, the
// run's output directory, if it has one, the text naming the folder the
// outputs go to there, and whether that folder is open.
struct record_files {
  const record_dir& in;
  const record_dir& out;
  std::size_t leaf;
  output_dir* elsewhere;
  std::string_view prefix;
  bool out_opened;
};

// Composes in `name` the output of `base_name` with `ending`: beside the
// inputs, or under the record's own file name in the output directory.
// Gives where the file's own name starts in `name`.
std::size_t output_name(std::string_view base_name, const record_files& files,
                        std::string_view ending, std::string& name) {
  if (files.elsewhere == nullptr) {
    name.assign(base_name).append(ending);
    return files.leaf;
  }
  name.assign(files.prefix).append(base_name.substr(files.leaf)).append(ending);
  return files.prefix.size();
}

// Says once in a run that a temporary file stays, in a directory that lets
// files be made but not removed, naming the first such file.
void tell_leftover(const std::string& name, std::size_t leaf, bool& told,
                   const message_sink& sink) {
  if (told) return;
  told = true;
  char temporary[temporary_room];
  const std::size_t length =
      temporary_stem(std::string_view(name).substr(leaf), temporary);
  std::string line(leftover_notice);
  line.append(name, 0, leaf).append(temporary, length);
  line.append(", the directory keeps it\n");
  sink.say(sink.context, report_stream::error, line);
}

// Writes `bytes` to the output `name`, whose own name starts at `leaf`, and
// says whether it was written.
bool write_output(const record_files& files, const std::string& name,
                  std::size_t leaf, std::string_view bytes,
                  record_buffers& buffers, const message_sink& sink) {
  const write_result written = replace_file(
      files.out, name.c_str() + leaf, bytes, &buffers.folders, buffers.waiting);
  if (written.leftover_kept) tell_leftover(name, leaf, buffers.told, sink);
  if (written.waiting) {
    sink.waits(sink.context, buffers.waiting->files.size() - 1, name, leaf);
  }
  return written.written;
}

// `text` with its ASCII letters in lower case.
std::string lower_ascii(std::string text) {
  std::transform(text.begin(), text.end(), text.begin(), [](char c) {
    return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
  });
  return text;
}

// Threads of one run reach the output directory's records in turn.
void take_turn(output_dir& out) {
  while (out.claiming.test_and_set(std::memory_order_acquire)) {
  }
}

void end_turn(output_dir& out) {
  out.claiming.clear(std::memory_order_release);
}

// Whether the CSV file `name` may be written in the output directory: its
// folder is open, and no earlier record of this run wrote that file there,
// by that name or one that the file system takes as the same file.
bool claim_output(const record_files& files, const std::string& name) {
  output_dir* const out = files.elsewhere;
  if (out == nullptr) return true;
  if (!files.out_opened) return false;
  const std::string key = name.substr(out->prefix.size());
  const std::size_t leaf = files.prefix.size();
  take_turn(*out);
  bool fresh = out->written.insert(key).second;
  const file_identity there =
      fresh ? identity_of(files.out, name.c_str() + leaf) : file_identity{};
  if (there.known && out->files.count({there.device, there.file}) != 0) {
    fresh = false;
  } else if (there.known && out->folded.count(lower_ascii(key)) != 0) {
    // A name that differs from one written only in case, and names a file
    // that its folder lists under no such name, is that file folded.
    std::vector<std::string> entries;
    fresh = directory_entries(files.out, entries) &&
            std::find(entries.begin(), entries.end(), name.substr(leaf)) !=
                entries.end();
  }
  end_turn(*out);
  return fresh;
}

// Keeps the file that the CSV `name` written to the output directory is.
void note_output(const record_files& files, const std::string& name,
                 std::size_t leaf) {
  output_dir* const out = files.elsewhere;
  if (out == nullptr) return;
  const file_identity made = identity_of(files.out, name.c_str() + leaf);
  const std::string key = lower_ascii(name.substr(out->prefix.size()));
  take_turn(*out);
  if (made.known) out->files.insert({made.device, made.file});
  out->folded.insert(key);
  end_turn(*out);
}

// The failure of a record whose header cannot be read: where its base name
// names a folder, the message tells how to convert the records in it.
record_status fail_header(std::string_view base_name, const record_files& files,
                          std::string& name, const message_sink& sink) {
  name.assign(base_name.substr(files.leaf));
  if (base_name.empty() || !is_folder(files.in, name.c_str())) {
    name.assign(base_name).append(".hdr");
    return fail(sink, record_status::not_found, name);
  }
  std::string line = "ERROR: ";
  line.append(base_name).append(folder_without_r);
  sink.say(sink.context, report_stream::output, line);
  return record_status::not_found;
}

// Reads the sample file `name` as a strict reading does: one byte more,
// which a sample file of exactly 512 bytes does not have.
record_status read_samples_strictly(const record_files& files,
                                    const std::string& name,
                                    record_input& input,
                                    const message_sink& sink) {
  unsigned char bytes[sample_count + 1];
  const read_result sample =
      read_start(files.in, name.c_str() + files.leaf,
                 std::as_writable_bytes(std::span(bytes)));
  if (!sample.opened) return fail(sink, record_status::not_found, name);
  if (sample.failed || sample.length != sample_count) {
    return fail(sink, record_status::improper_data, name);
  }
  std::memcpy(input.samples, bytes, sample_count);
  return record_status::success;
}

// Reads the record's header and sample file into `input`, strictly or not.
// `name` is one buffer for the names in turn, of any length the operating
// system accepts.
record_status read_record(std::string_view base_name, const record_files& files,
                          bool strict, std::string& name, record_input& input,
                          const message_sink& sink) {
  name.assign(base_name).append(".hdr");
  const read_result header =
      read_start(files.in, name.c_str() + files.leaf,
                 std::as_writable_bytes(std::span(input.header))
                     .first(strict ? strict_header_bytes : header_bytes_used));
  if (!header.opened || header.failed) {
    return fail_header(base_name, files, name, sink);
  }
  input.header_length = header.length;
  const std::string_view header_bytes(input.header, header.length);
  if (strict) {
    const int fault = strict_header_fault(header_bytes);
    if (fault != 0) {
      return fail(sink, record_status::improper_header, name, fault);
    }
  }
  input.values = read_header(header_bytes, name.c_str());

  name.resize(base_name.size());
  name += ".dat";
  if (strict) return read_samples_strictly(files, name, input, sink);
  const read_result sample =
      read_start(files.in, name.c_str() + files.leaf,
                 std::as_writable_bytes(std::span(input.samples)));
  if (!sample.opened) return fail(sink, record_status::not_found, name);
  if (sample.failed || sample.length < sample_count) {
    return fail(sink, record_status::improper_data, name);
  }
  return record_status::success;
}

// Writes the outputs of the record read into `input`. The texts of the
// values are kept in buffers.cache for the next record, which often shares
// its scaling.
record_status convert_record(std::string_view base_name,
                             const record_files& files,
                             const record_options& options,
                             const message_sink& sink, record_buffers& buffers,
                             const record_input& input) {
  std::string& name = buffers.name;
  csv_text& text = buffers.text;
  build_csv(input.values, input.samples, options.digits, buffers.cache, text);

  std::size_t leaf = output_name(base_name, files, ".csv", name);
  if (!claim_output(files, name) ||
      !write_output(files, name, leaf,
                    std::string_view(text.bytes, text.length), buffers, sink)) {
    return fail(sink, record_status::cant_write, name);
  }
  note_output(files, name, leaf);
  leaf = output_name(base_name, files, ".svg", name);
  if (options.plot) {
    // The picture's text keeps its capacity from one record to the next, so
    // that only the first record of a run allocates it.
    build_svg(
        input.values, input.samples, text.lines,
        read_header_texts(std::string_view(input.header, input.header_length)),
        buffers.svg);
    if (!write_output(files, name, leaf, buffers.svg, buffers, sink)) {
      return fail(sink, record_status::cant_write, name);
    }
  } else if (!remove_leftover(files.out, name.c_str() + leaf)) {
    tell_leftover(name, leaf, buffers.told, sink);
  }
  if (text.lines < sample_count) {
    sink.say(sink.context, report_stream::error, overflow_report);
    return record_status::overflow;
  }
  return record_status::success;
}

// Closes the folders that `buffers` kept open from one record to the next.
void close_kept(record_buffers& buffers) {
  // The flags have initial values; cppcheck takes the buffers' arrays, which
  // the conversion fills, for the whole.
  // cppcheck-suppress ctuuninitvar
  if (buffers.dir_open) close_record_dir(buffers.dir);
  buffers.dir_open = false;
  if (buffers.below_opened) close_record_dir(buffers.below);
  buffers.below_opened = false;
}

// Opens in `buffers` the folder `below` under the run's output directory
// for a record's outputs, making it where it is missing, unless the last
// record's went there too. Whether it is open.
bool open_below(const output_dir& elsewhere, std::string_view below,
                record_buffers& buffers) {
  if (buffers.below_opened && buffers.below_path == below) return true;
  if (buffers.below_opened) close_record_dir(buffers.below);
  buffers.below_path.assign(below);
  buffers.below_opened =
      elsewhere.opened && make_record_dir(elsewhere.dir, below, buffers.below);
  return buffers.below_opened;
}

// Converts the record that the argument `typed` names, or with `write`
// false only reads it. Every file of the record is reached through its
// directory, opened once into buffers.dir (and kept there for the next
// record while they share it), so that all of them are in the directory
// that was read; the outputs go there too, or to the run's output
// directory `elsewhere` where it has one, in its folder `below` (empty for
// the directory itself).
record_status convert_typed(std::string_view typed,
                            const record_options& options, bool write,
                            output_dir* elsewhere, std::string_view below,
                            const message_sink& sink, record_buffers& buffers,
                            record_input& input) {
  std::string& name = buffers.name;
  record_dir& dir = buffers.dir;
  const std::size_t leaf = leaf_start(typed);
  buffers.base_length = typed.size();
  // Records of one folder share its handle, opened for the first of them.
  const std::string_view folder = typed.substr(0, leaf);
  if (buffers.dir_open && dir.path != folder) {
    close_record_dir(dir);
    buffers.dir_open = false;
  }
  if (!buffers.dir_open) buffers.dir_open = open_record_dir(folder, dir);
  if (!buffers.dir_open) {
    name.assign(typed).append(".hdr");
    return fail(sink, record_status::not_found, name);
  }
  const std::string_view base =
      typed.substr(0, record_base(typed, dir, leaf, name));
  buffers.base_length = base.size();
  const record_files inputs{dir, dir, leaf, nullptr, {}, true};
  record_status status =
      read_record(base, inputs, options.strict, name, input, sink);
  if (status == record_status::success && write) {
    // A folder under the output directory is made only for a record that
    // has outputs to go there.
    std::string_view prefix;
    const record_dir* out = &dir;
    bool out_opened = true;
    if (elsewhere != nullptr && !below.empty()) {
      out_opened = open_below(*elsewhere, below, buffers);
      out = &buffers.below;
      // The folder's path is the output directory's followed by `below`.
      prefix = buffers.below.path;
    } else if (elsewhere != nullptr) {
      out = &elsewhere->dir;
      out_opened = elsewhere->opened;
      prefix = elsewhere->prefix;
    }
    const record_files files{dir, *out, leaf, elsewhere, prefix, out_opened};
    status = convert_record(base, files, options, sink, buffers, input);
  }
  return status;
}

// Opens the directory `path` for the outputs of the run, with `make` first
// making it where it is missing. Where it cannot be opened, every record
// fails as its CSV file cannot be written there.
void open_output_dir(std::string_view path, bool make, output_dir& out) {
  out.prefix.assign(path);
  if (leaf_start(out.prefix) != out.prefix.size()) out.prefix += '/';
  if (make) {
    // An absolute path is made from the root, a relative one from the
    // working directory.
    const std::size_t root = out.prefix.starts_with('/') ? 1 : 0;
    record_dir start;
    out.opened = open_record_dir(out.prefix.substr(0, root), start) &&
                 make_record_dir(
                     start, std::string_view(out.prefix).substr(root), out.dir);
    close_record_dir(start);
  } else {
    out.opened = open_record_dir(out.prefix, out.dir);
  }
  out.written.clear();
  out.files.clear();
  out.folded.clear();
}

// Says which record an overflow report was about, in a run of several.
void tell_overflow(std::string_view base_name, const message_sink& sink) {
  std::string line = "rec2csv: the overflow above is in the record ";
  line.append(base_name).append("\n");
  sink.say(sink.context, report_stream::error, line);
}

// Converts one name of a run, with the outputs in `elsewhere` where the run
// has an output directory.
record_status convert_item(const batch_item& item,
                           const record_options& options, output_dir* elsewhere,
                           const message_sink& sink, record_buffers& buffers,
                           record_input& input) {
  if (item.kind == batch_item_kind::unreadable_folder) {
    std::string text(cant_read_folder);
    text.append(item.name).append("\n");
    sink.say(sink.context, report_stream::output, text);
    return record_status::not_found;
  }
  std::string_view below;
  if (item.root != no_root) {
    below = std::string_view(item.name).substr(
        item.root, leaf_start(item.name) - item.root);
  }
  return convert_typed(item.name, options, true, elsewhere, below, sink,
                       buffers, input);
}

// Writes the names of the failed records, each followed by a NUL, into the
// file `path`; false when it cannot be written.
bool write_failed(std::string_view path, std::string_view names,
                  named_folders& folders) {
  const std::size_t leaf = leaf_start(path);
  record_dir dir;
  const std::string leaf_name(path.substr(leaf));
  const bool written =
      open_record_dir(path.substr(0, leaf), dir) &&
      replace_file(dir, leaf_name.c_str(), names, &folders).written;
  close_record_dir(dir);
  return written;
}

// The progress line of --progress on the error stream: on a terminal one
// line redrawn in place a few times a second, elsewhere a line every five
// seconds, and at the end a last one.
struct progress_line {
  bool shown = false;  // --progress
  bool terminal = false;
  bool drawn = false;  // a line stands in place, to be cleared first
  std::chrono::steady_clock::time_point start, last;
};

void start_progress(bool wanted, progress_line& progress) {
  progress.shown = wanted;
  if (!wanted) return;
  progress.terminal = error_stream_is_terminal();
  progress.start = progress.last = std::chrono::steady_clock::now();
}

// Draws the line for `done` of `total` records where it is due, or with
// `last` set, the final one.
void show_progress(progress_line& progress, std::size_t done, std::size_t total,
                   bool last) {
  if (!progress.shown) return;
  const auto now = std::chrono::steady_clock::now();
  const auto every = progress.terminal ? std::chrono::milliseconds(200)
                                       : std::chrono::milliseconds(5000);
  if (!last && now - progress.last < every) return;
  progress.last = now;
  std::string text;
  progress_text(done, total,
                std::chrono::duration<double>(now - progress.start).count(),
                text);
  std::string line;
  if (progress.terminal) line.push_back('\r');
  line.append(text);
  if (progress.terminal) {
    line.append(last ? "\033[K\n" : "\033[K");
    progress.drawn = !last;
  } else {
    line.push_back('\n');
  }
  report(report_stream::error, line);
}

// The command's sink while a progress line may stand on the terminal: the
// line is cleared before a message, and drawn again with the next record.
void print_clearing(void* context, report_stream stream,
                    std::string_view text) {
  auto& progress = *static_cast<progress_line*>(context);
  if (progress.drawn) {
    report(report_stream::error, "\r\033[K");
    progress.drawn = false;
  }
  report(stream, text);
}

// What the run keeps of its records in the order of their names: the
// status, the failed names, and how many are done.
struct batch_tally {
  int status = status_success;
  std::string failed;
  std::size_t done = 0;
};

// Counts a record that ended with `outcome` into `tally`, after its own
// messages, in the order of the names.
void count_failure(const batch_item& item, record_status outcome,
                   std::size_t base_length, std::size_t total,
                   const message_sink& sink, batch_tally& tally) {
  if (outcome == record_status::overflow && total > 1) {
    tell_overflow(std::string_view(item.name).substr(0, base_length), sink);
  }
  if (outcome != record_status::success) {
    tally.failed.append(item.name).push_back('\0');
  }
  if (tally.status == status_success) tally.status = exit_status(outcome);
  ++tally.done;
}

// The common case, a record converted, is counted at once.
inline void count_item(const batch_item& item, record_status outcome,
                       std::size_t base_length, std::size_t total,
                       const message_sink& sink, batch_tally& tally) {
  if (outcome == record_status::success) {
    ++tally.done;
    return;
  }
  count_failure(item, outcome, base_length, total, sink, tally);
}

// What a thread keeps of a record for the messages to come out in the
// order of the names: each message with its stream, and how it ended, set
// before `done`.
struct item_outcome {
  std::vector<std::pair<report_stream, std::string>> said;
  record_status status = record_status::success;
  std::size_t base_length = 0;
  std::atomic<bool> done{false};
};

void gather(void* context, report_stream stream, std::string_view text) {
  static_cast<item_outcome*>(context)->said.emplace_back(stream,
                                                         std::string(text));
}

// Where a record's outputs land, as a text to tell two records meeting in
// one output: the folder (under the run's output directory, or as typed)
// and the file name, as typed and without the ending of a record's file.
// At most two such texts.
std::size_t output_keys(const batch_item& item, bool elsewhere,
                        std::string (&keys)[2]) {
  const std::string_view name = item.name;
  const std::size_t leaf = leaf_start(name);
  std::string_view folder = name.substr(0, leaf);
  if (elsewhere) {
    folder = item.root == no_root ? std::string_view()
                                  : name.substr(item.root, leaf - item.root);
  }
  keys[0].assign(folder).append(name.substr(leaf));
  const std::size_t n = name.size();
  if (n - leaf >= 4 && is_record_ending(name.substr(n - 4))) {
    keys[1].assign(folder).append(name.substr(leaf, n - leaf - 4));
    return 2;
  }
  return 1;
}

constexpr std::size_t none = static_cast<std::size_t>(-1);

// The shared state of a run on several threads.
struct batch_threads {
  const std::vector<batch_item>& items;
  const command_line& line;
  record_options options;
  output_dir* elsewhere;
  // For each record, the earlier ones that may write the same file, which
  // must end before it starts, so that the first of them in the order of
  // the names is the one that writes it.
  std::vector<std::size_t> after[2];
  std::unique_ptr<item_outcome[]> outcomes;
  std::atomic<std::size_t> next{0};
  std::atomic<bool> stop{false};
  std::atomic<bool> unflushed{false};  // with --sync, a folder failed to flush
};

void find_meetings(batch_threads& run) {
  // Keyed by the texts' hashes: two records that only share a hash wait
  // for each other needlessly, which changes nothing but the time.
  std::unordered_map<std::size_t, std::size_t> last;
  last.reserve(run.items.size());
  std::string keys[2];
  const std::size_t count = run.items.size();
  run.after[0].assign(count, none);
  run.after[1].assign(count, none);
  for (std::size_t i = 0; i < count; ++i) {
    if (run.items[i].kind != batch_item_kind::record) continue;
    const std::size_t n = output_keys(run.items[i], run.elsewhere, keys);
    for (std::size_t k = 0; k < n; ++k) {
      const auto [at, fresh] =
          last.try_emplace(std::hash<std::string>{}(keys[k]), i);
      if (!fresh) {
        run.after[k][i] = at->second;
        at->second = i;
      }
    }
  }
}

bool ended(const batch_threads& run, std::size_t i) {
  return i == none || run.outcomes[i].done.load(std::memory_order_acquire);
}

void convert_on_thread(void* context) {
  batch_threads& shared = *static_cast<batch_threads*>(context);
  record_buffers buffers;
  buffers.folders.wanted = shared.line.sync;
  record_input input;
  for (;;) {
    if (shared.stop.load()) break;
    const std::size_t i = shared.next.fetch_add(1);
    if (i >= shared.items.size()) break;
    // Records meeting in one output are rare: their turn is waited for.
    while (!ended(shared, shared.after[0][i]) ||
           !ended(shared, shared.after[1][i])) {
      pause_briefly();
    }
    item_outcome& outcome = shared.outcomes[i];
    // Each record tells of its own temporary file that stays; the run
    // passes on the first such notice alone.
    buffers.told = false;
    outcome.status =
        convert_item(shared.items[i], shared.options, shared.elsewhere,
                     {gather, &outcome}, buffers, input);
    outcome.base_length = buffers.base_length;
    outcome.done.store(true, std::memory_order_release);
  }
  close_kept(buffers);
  // Each thread flushes the folders it gave new names, as a run on one
  // thread does at its end.
  if (shared.line.sync && !flush_folders(buffers.folders)) {
    shared.unflushed.store(true);
  }
}

// Converts the names of a run on `threads` threads, printing each record's
// messages once every record before it has printed its own.
int convert_on_threads(batch_threads& run, unsigned threads,
                       progress_line& progress, batch_tally& tally) {
  const std::size_t total = run.items.size();
  run.outcomes = std::make_unique<item_outcome[]>(total);
  find_meetings(run);
  hold_stop_signals_for_threads();
  std::vector<worker_thread*> workers;
  for (unsigned t = 0; t < threads; ++t) {
    worker_thread* worker = start_thread(convert_on_thread, &run);
    if (worker != nullptr) workers.push_back(worker);
  }
  // Where the system gives no thread, the run converts on its own.
  if (workers.empty()) convert_on_thread(&run);
  const message_sink printer{print_clearing, &progress};
  bool told = false;
  int stopped_by = 0;
  for (std::size_t i = 0; i < total && stopped_by == 0; ++i) {
    item_outcome& outcome = run.outcomes[i];
    while (!outcome.done.load(std::memory_order_acquire) && stopped_by == 0) {
      pause_briefly();
      stopped_by = take_stop_signal();
      show_progress(progress, tally.done, total, false);
    }
    if (stopped_by != 0) break;
    for (const auto& [stream, text] : outcome.said) {
      const bool notice = std::string_view(text).starts_with(leftover_notice);
      if (notice && told) continue;
      told = told || notice;
      printer.say(printer.context, stream, text);
    }
    outcome.said = {};
    count_item(run.items[i], outcome.status, outcome.base_length, total,
               printer, tally);
    show_progress(progress, tally.done, total, false);
    // The records that are ready print without waiting; a stop signal is
    // looked for among them now and then.
    if (i % 64 == 63) stopped_by = take_stop_signal();
  }
  run.stop.store(true);
  for (worker_thread* worker : workers) join_thread(worker);
  return stopped_by;
}

// Records converted in turn whose new files wait for their names, so that
// their data reaches the disk together: what the records said, each
// waiting file with the name a failure to name it reports, in their order,
// and each record with how it ended, for once the files are named.
struct deferred {
  enum class kind { message, file };
  kind what;
  report_stream stream;
  std::string text;   // the message, or the file's name in messages
  std::size_t leaf;   // where the file's own name starts in `text`
  std::size_t index;  // the file's place among the waiting files
};

struct deferred_record {
  batch_item item;
  record_status status;
  std::size_t base_length;
  std::size_t events_end;  // its events end here in waiting_batch::events
};

struct waiting_batch {
  new_files files;
  std::vector<deferred> events;
  std::vector<deferred_record> records;
};

// Enough new files, flushed together, that a flush costs little each, and
// few enough that messages come soon and the handles stay few.
constexpr std::size_t files_per_flush = 128;
constexpr std::size_t records_per_batch = 256;

void defer_message(void* context, report_stream stream, std::string_view text) {
  static_cast<waiting_batch*>(context)->events.push_back(
      {deferred::kind::message, stream, std::string(text), 0, 0});
}

void defer_file(void* context, std::size_t index, const std::string& name,
                std::size_t leaf) {
  static_cast<waiting_batch*>(context)->events.push_back(
      {deferred::kind::file, report_stream::output, name, leaf, index});
}

// What a run keeps while it converts its names in turn.
struct batch_run {
  std::unique_ptr<output_dir> out;  // with -o
  progress_line progress;
  batch_tally tally;
  std::size_t total = 0;
  message_sink printer{print, nullptr};
  record_options options{};
  bool flushed = true;  // with --sync, every folder flushed so far
  waiting_batch waiting;
};

void begin_batch(const command_line& line, std::size_t total, batch_run& run) {
  if (!line.output_dir.empty()) {
    run.out = std::make_unique<output_dir>();
    open_output_dir(line.output_dir, line.recursive, *run.out);
  }
  start_progress(line.progress, run.progress);
  if (line.progress) run.printer = {print_clearing, &run.progress};
  run.total = total;
  run.options = {line.plot, line.digits, line.strict};
}

// Flushes the waiting files of the run together, then names each and says
// what the records said, in their order, as if each file had been named as
// it was written: a file that cannot be named fails its record there, and
// what the record would have done after it is undone or unsaid.
void name_waiting_files(batch_run& run, record_buffers& buffers) {
  waiting_batch& pending = run.waiting;
  if (pending.records.empty()) return;
  flush_waiting(pending.files);
  std::size_t e = 0;
  for (const deferred_record& record : pending.records) {
    bool failed = false;
    for (; e < record.events_end; ++e) {
      const deferred& event = pending.events[e];
      if (event.what == deferred::kind::message) {
        if (!failed)
          run.printer.say(run.printer.context, event.stream, event.text);
        continue;
      }
      if (failed) {
        drop_waiting(pending.files, event.index);
        continue;
      }
      const write_result named =
          name_waiting(pending.files, event.index, &buffers.folders);
      if (named.leftover_kept) {
        tell_leftover(event.text, event.leaf, buffers.told, run.printer);
      }
      if (!named.written) {
        static_cast<void>(
            fail(run.printer, record_status::cant_write, event.text));
        failed = true;
      }
    }
    count_item(record.item, failed ? record_status::cant_write : record.status,
               record.base_length, run.total, run.printer, run.tally);
    show_progress(run.progress, run.tally.done, run.total, false);
  }
  pending.events.clear();
  pending.records.clear();
  end_waiting(pending.files);
}

void convert_in_turn(const batch_item& item, batch_run& run,
                     record_buffers& buffers, record_input& input) {
  // A lone CSV has no other file to share its flush with, so it is flushed
  // and named at once, its messages said as they come, without keeping its
  // text or its messages for a batch.
  if (run.total == 1 && !run.options.plot) {
    buffers.waiting = nullptr;
    const record_status outcome = convert_item(item, run.options, run.out.get(),
                                               run.printer, buffers, input);
    count_item(item, outcome, buffers.base_length, run.total, run.printer,
               run.tally);
    show_progress(run.progress, run.tally.done, run.total, false);
    return;
  }
  buffers.waiting = &run.waiting.files;
  const record_status outcome =
      convert_item(item, run.options, run.out.get(),
                   {defer_message, &run.waiting, defer_file}, buffers, input);
  run.waiting.records.push_back(
      {item, outcome, buffers.base_length, run.waiting.events.size()});
  if (run.waiting.files.files.size() >= files_per_flush ||
      run.waiting.records.size() >= records_per_batch) {
    name_waiting_files(run, buffers);
  }
}

// Ends a run: the output directory closed, a stop signal taken on threads
// obeyed, the last progress line and the list of failed names written.
int end_batch_fully(const command_line& line, int stopped_by, batch_run& run) {
  if (run.out && run.out->opened) close_record_dir(run.out->dir);
  if (stopped_by != 0) end_by_signal(stopped_by);
  show_progress(run.progress, run.tally.done, run.total, true);
  if (!line.failed.empty()) {
    named_folders folders;
    folders.wanted = line.sync;
    if (!write_failed(line.failed, run.tally.failed, folders)) {
      std::string text;
      failure_text(record_status::cant_write, line.failed, 0, text);
      print_clearing(&run.progress, report_stream::output, text);
      if (run.tally.status == status_success) {
        run.tally.status = status_failure;
      }
    }
    if (line.sync && !flush_folders(folders)) run.flushed = false;
  }
  // The new files' data went to disk before their names; --sync waits for
  // the names as well.
  if (line.sync && !run.flushed) {
    print_clearing(&run.progress, report_stream::error,
                   "rec2csv: the new names could not all be flushed to disk\n");
    if (run.tally.status == status_success) {
      run.tally.status = status_failure;
    }
  }
  return run.tally.status;
}

// A run without an output directory, progress line, list of failures or
// --sync, that no signal stopped, has nothing more to do.
inline int end_batch(const command_line& line, int stopped_by, batch_run& run) {
  if (!run.out && !run.progress.shown && line.failed.empty() && !line.sync &&
      stopped_by == 0) {
    return run.tally.status;
  }
  return end_batch_fully(line, stopped_by, run);
}

// Converts the names of a run, in turn or on threads, with the messages,
// statuses and files of the names converted one by one in their order.
int convert_batch(const std::vector<batch_item>& items,
                  const command_line& line) {
  batch_run batch;
  begin_batch(line, items.size(), batch);
  const unsigned threads = static_cast<unsigned>(std::min<std::size_t>(
      line.jobs == 0 ? processor_count() : line.jobs, items.size()));
  int stopped_by = 0;
  if (threads > 1) {
    batch_threads shared{items, line, batch.options, batch.out.get(), {}, {},
                         {},    {}};
    stopped_by =
        convert_on_threads(shared, threads, batch.progress, batch.tally);
    batch.flushed = !shared.unflushed.load();
  } else {
    record_buffers buffers;
    buffers.folders.wanted = line.sync;
    record_input input;
    for (const batch_item& item : items) {
      convert_in_turn(item, batch, buffers, input);
    }
    name_waiting_files(batch, buffers);
    close_kept(buffers);
    batch.flushed = !line.sync || flush_folders(buffers.folders);
  }
  return end_batch(line, stopped_by, batch);
}

// Converts the base names of the command line in turn, as they stand,
// without a list of them: the common run, of few names.
int convert_arguments(std::span<const char* const> arguments,
                      const command_line& line) {
  batch_run batch;
  begin_batch(line, line.base_count, batch);
  record_buffers buffers;
  buffers.folders.wanted = line.sync;
  record_input input;
  // The parse counted them, and found the first.
  std::size_t i = line.first_base;
  for (std::size_t done = 0; done < line.base_count; ++done) {
    if (done > 0) i = next_base_name(arguments, line, i + 1);
    convert_in_turn({arguments[i], no_root, batch_item_kind::record}, batch,
                    buffers, input);
  }
  name_waiting_files(batch, buffers);
  close_kept(buffers);
  batch.flushed = !line.sync || flush_folders(buffers.folders);
  return end_batch(line, 0, batch);
}

}  // namespace

int exit_status(record_status status) { return ending_of(status).exit_status; }

void failure_text(record_status status, std::string_view name, int line_number,
                  std::string& text) {
  text.assign(ending_of(status).message).append(name);
  if (line_number > 0) {
    text += ", line ";
    text += static_cast<char>('0' + line_number);
  }
  text += '\n';
}

record_status convert_argument(std::string_view typed,
                               const record_options& options, bool write,
                               const message_sink& sink,
                               record_buffers& buffers, record_input& input) {
  const record_status status =
      convert_typed(typed, options, write, nullptr, {}, sink, buffers, input);
  close_kept(buffers);
  return status;
}

int run(std::span<const char* const> arguments) {
  const command_line line = parse_command_line(arguments);
  switch (line.what) {
    case action::help:
      report(report_stream::output, usage_text);
      return status_success;
    case action::version:
      report(report_stream::output, version_text);
      return status_success;
    case action::usage_error: {
      std::string text;
      usage_error_text(line, text);
      report(report_stream::error, text);
      return status_failure;
    }
    case action::convert:
      break;
  }
  if (!line.recursive && line.files0_from.empty() && line.jobs == 1) {
    return convert_arguments(arguments, line);
  }
  std::vector<batch_item> items;
  std::deque<std::string> found;
  for (std::size_t i = next_base_name(arguments, line, 1); i < arguments.size();
       i = next_base_name(arguments, line, i + 1)) {
    add_name(arguments[i], line.recursive, items, found);
  }
  // The names read from a list point into it for the whole run.
  // cppcheck-suppress variableScope
  std::string bytes;
  if (!line.files0_from.empty()) {
    const std::string path(line.files0_from);
    if (!read_whole(path.c_str(), bytes)) {
      report(report_stream::error,
             "rec2csv: can't read the names in " + path + "\n");
      return status_failure;
    }
    std::vector<std::string_view> names;
    split_names(bytes, names);
    for (const std::string_view name : names) {
      add_name(name, line.recursive, items, found);
    }
  }
  return convert_batch(items, line);
}

}  // namespace rec2csv
