#include "run.h"

#include <cstring>
#include <string>
#include <string_view>
#include <unordered_set>

#include "cli.h"
#include "csv.h"
#include "file_io.h"
#include "header.h"
#include "plot.h"

namespace rec2csv {

namespace {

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

// Whether `ending` is that of one of a record's files.
bool is_record_ending(std::string_view ending) {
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
// messages (ending in a separator), and the file names written to it so far,
// so that a second record of the same file name fails instead of replacing
// the first one's output.
struct output_dir {
  record_dir dir;
  bool opened = false;
  std::string prefix;
  std::unordered_set<std::string> written;
};

// The files of one record: the directory its inputs are read from and the
// one its outputs go to, where the last part of its names starts, and the
// run's output directory, if it has one.
struct record_files {
  const record_dir& in;
  const record_dir& out;
  std::size_t leaf;
  output_dir* elsewhere;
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
  name.assign(files.elsewhere->prefix)
      .append(base_name.substr(files.leaf))
      .append(ending);
  return files.elsewhere->prefix.size();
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
  std::string line = "rec2csv: cannot remove ";
  line.append(name, 0, leaf).append(temporary, length);
  line.append(", the directory keeps it\n");
  sink.say(sink.context, report_stream::error, line);
}

// Writes `bytes` to the output `name`, whose own name starts at `leaf`, and
// says whether it was written.
bool write_output(const record_files& files, const std::string& name,
                  std::size_t leaf, std::string_view bytes,
                  record_buffers& buffers, const message_sink& sink) {
  const write_result written =
      replace_file(files.out, name.c_str() + leaf, bytes, &buffers.folders);
  if (written.leftover_kept) tell_leftover(name, leaf, buffers.told, sink);
  return written.written;
}

// Whether the CSV file `name` may be written in the output directory: it
// is open, and no earlier record of this run wrote a file of that name.
bool claim_output(const record_files& files, const std::string& name,
                  std::size_t leaf) {
  if (files.elsewhere == nullptr) return true;
  return files.elsewhere->opened &&
         files.elsewhere->written.insert(name.substr(leaf)).second;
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
    return fail(sink, record_status::not_found, name);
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

  // A strict reading reads one byte more, which a sample file of exactly
  // 512 bytes does not have.
  unsigned char strict_samples[sample_count + 1];
  const std::span<unsigned char> samples =
      strict ? std::span<unsigned char>(strict_samples)
             : std::span<unsigned char>(input.samples);
  name.resize(base_name.size());
  name += ".dat";
  const read_result sample = read_start(files.in, name.c_str() + files.leaf,
                                        std::as_writable_bytes(samples));
  if (!sample.opened) return fail(sink, record_status::not_found, name);
  if (sample.failed || sample.length < sample_count ||
      (strict && sample.length != sample_count)) {
    return fail(sink, record_status::improper_data, name);
  }
  if (strict) std::memcpy(input.samples, strict_samples, sample_count);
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
  bool& told = buffers.told;
  csv_text& text = buffers.text;
  build_csv(input.values, input.samples, options.digits, buffers.cache, text);

  std::size_t leaf = output_name(base_name, files, ".csv", name);
  if (!claim_output(files, name, leaf) ||
      !write_output(files, name, leaf,
                    std::string_view(text.bytes, text.length), buffers, sink)) {
    return fail(sink, record_status::cant_write, name);
  }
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
    tell_leftover(name, leaf, told, sink);
  }
  if (text.lines < sample_count) {
    sink.say(sink.context, report_stream::error, overflow_report);
    return record_status::overflow;
  }
  return record_status::success;
}

// Converts the record that the argument `typed` names, or with `write`
// false only reads it. Every file of the record is reached through its
// directory, opened once into buffers.dir, so that all of them are in the
// directory that was read; the outputs go there too, or to the run's output
// directory `elsewhere` where it has one.
record_status convert_typed(std::string_view typed,
                            const record_options& options, bool write,
                            output_dir* elsewhere, const message_sink& sink,
                            record_buffers& buffers, record_input& input) {
  std::string& name = buffers.name;
  record_dir& dir = buffers.dir;
  const std::size_t leaf = leaf_start(typed);
  if (!open_record_dir(typed.substr(0, leaf), dir)) {
    name.assign(typed).append(".hdr");
    return fail(sink, record_status::not_found, name);
  }
  const std::string_view base =
      typed.substr(0, record_base(typed, dir, leaf, name));
  const record_files files{dir, elsewhere ? elsewhere->dir : dir, leaf,
                           elsewhere};
  record_status status =
      read_record(base, files, options.strict, name, input, sink);
  if (status == record_status::success && write) {
    status = convert_record(base, files, options, sink, buffers, input);
  }
  close_record_dir(dir);
  return status;
}

// Opens the directory `path` for the outputs of the run. Where it cannot be
// opened, every record fails as its CSV file cannot be written there.
void open_output_dir(std::string_view path, output_dir& out) {
  out.prefix.assign(path);
  if (leaf_start(out.prefix) != out.prefix.size()) out.prefix += '/';
  out.opened = open_record_dir(out.prefix, out.dir);
  out.written.clear();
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
  return convert_typed(typed, options, write, nullptr, sink, buffers, input);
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
  int status = status_success;
  record_buffers buffers;
  buffers.folders.wanted = line.sync;
  record_input input;
  const message_sink printer{print, nullptr};
  output_dir elsewhere;
  if (!line.output_dir.empty()) open_output_dir(line.output_dir, elsewhere);
  const record_options options{line.plot, line.digits, line.strict};
  for (std::size_t i = next_base_name(arguments, line, 1); i < arguments.size();
       i = next_base_name(arguments, line, i + 1)) {
    const int record = exit_status(
        convert_typed(arguments[i], options, true,
                      line.output_dir.empty() ? nullptr : &elsewhere, printer,
                      buffers, input));
    if (status == status_success) status = record;
  }
  if (elsewhere.opened) close_record_dir(elsewhere.dir);
  // The new files' data went to disk before their names; --sync waits for
  // the names as well.
  if (line.sync && !flush_folders(buffers.folders)) {
    report(report_stream::error,
           "rec2csv: the new names could not all be flushed to disk\n");
    if (status == status_success) status = status_failure;
  }
  return status;
}

}  // namespace rec2csv
