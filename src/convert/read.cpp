// Reading a record: the name that names it, its header and its samples.
#include "convert/internal/read.h"

#include <cerrno>
#include <cstring>
#include <string>
#include <string_view>

#include "convert/internal/ties.h"
#include "convert/messages.h"
#include "os/file_io.h"
#include "record/header.h"
#include "record/record.h"

namespace rec2csv {

record_status fail(const message_sink& sink, record_status status,
                   const std::string& name, int line_number) {
  // The system's reason is that of the call that failed just before; a
  // failure of the data has none.
  const int error = errno;
  if (sink.reason != nullptr) {
    *sink.reason = status == record_status::not_found ||
                           status == record_status::cant_write
                       ? error
                       : 0;
  }
  std::string line;
  failure_text(status, name, line_number, line);
  sink.say(sink.context, report_stream::output, line);
  return status;
}

// Whether `ending` is that of one of a record's files, in either case where
// the file systems fold it.
bool is_record_ending(std::string_view ending) {
  char folded[4];
  if (names_fold_case && ending.size() == sizeof folded) {
    for (std::size_t i = 0; i < sizeof folded; ++i) {
      folded[i] = lower_ascii(ending[i]);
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

namespace {

// The failure of a record whose header cannot be read: where its base name
// names a folder, the message tells how to convert the records in it.
record_status fail_header(std::string_view base_name, const record_files& files,
                          std::string& name, const message_sink& sink) {
  // Whether it is a folder is asked after the failure, which keeps its
  // reason.
  const int error = errno;
  name.assign(base_name.substr(files.leaf));
  if (base_name.empty() || !is_folder(files.in, name.c_str())) {
    name.assign(base_name).append(".hdr");
    errno = error;
    return fail(sink, record_status::not_found, name);
  }
  std::string line;
  folder_text(base_name, line);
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

}  // namespace

// Reads the record's header and sample file into `input`, strictly or not.
// `name` is one buffer for the names in turn, of any length the operating
// system accepts.
record_status read_record(std::string_view base_name, const record_files& files,
                          const record_options& options, std::string& name,
                          record_input& input, const message_sink& sink) {
  const bool strict = options.strict;
  name.assign(base_name).append(".hdr");
  // A warning looks at as much of the header as a strict reading does.
  const bool whole = strict || options.warn;
  const read_result header =
      read_start(files.in, name.c_str() + files.leaf,
                 std::as_writable_bytes(std::span(input.header))
                     .first(whole ? strict_header_bytes : header_bytes_used));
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
  // The header's name, for a warning once the record has been read.
  std::string header_name;
  const header_fault fault = !strict && options.warn
                                 ? find_header_fault(header_bytes)
                                 : header_fault{};
  if (fault.line != 0) header_name = name;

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
  // A record that converts tells of what its header held in vain.
  if (fault.line != 0) {
    std::string line(warning_prefix);
    std::string text;
    header_warning_text(header_name, fault, input.values, text);
    line.append(text).append("\n");
    sink.say(sink.context, report_stream::error, line);
  }
  return record_status::success;
}

}  // namespace rec2csv
