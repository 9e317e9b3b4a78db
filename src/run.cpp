#include "run.h"

#include <string>
#include <string_view>

#include "cli.h"
#include "csv.h"
#include "file_io.h"
#include "header.h"
#include "plot.h"

namespace rec2csv {

namespace {

constexpr std::string_view cant_find = "ERROR: can't find file ";
constexpr std::string_view improper_data = "ERROR: improper data format in ";
constexpr std::string_view cant_write = "ERROR: can't write file ";
constexpr std::string_view overflow_report =
    "\r\nrun-time error M6104: MATH\r\n- floating-point error: overflow\r\n";

int fail(std::string_view message, const std::string& name) {
  std::string line(message);
  line += name;
  line += '\n';
  report(report_stream::output, line);
  return status_failure;
}

// Whether `ending` is that of one of a record's files.
bool is_record_ending(std::string_view ending) {
  return ending == ".hdr" || ending == ".dat" || ending == ".csv" ||
         ending == ".svg";
}

// The length of the base name that names the record: a name as tab
// completion gives it, with the ending of one of the record's files, names
// the record without that ending, unless a header of the name as typed
// exists. `name` is a buffer for composing names.
std::size_t record_base(std::string_view typed, std::string& name) {
  const std::size_t n = typed.size();
  if (n < 4 || !is_record_ending(typed.substr(n - 4))) return n;
  name.assign(typed).append(".hdr");
  if (exists(name.c_str())) return n;
  name.assign(typed.substr(0, n - 4)).append(".hdr");
  return exists(name.c_str()) ? n - 4 : n;
}

// `name` is one buffer for the three names in turn, of any length the
// operating system accepts.
int convert_record(std::string_view base_name, bool plot, std::string& name) {
  name.assign(base_name).append(".hdr");
  char header_bytes[header_bytes_used];
  const read_result header =
      read_start(name.c_str(), std::as_writable_bytes(std::span(header_bytes)));
  if (!header.opened || header.failed) return fail(cant_find, name);
  const header_values values =
      read_header(std::string_view(header_bytes, header.length), name.c_str());

  name.resize(base_name.size());
  name += ".dat";
  sample_block samples;
  const read_result sample =
      read_start(name.c_str(), std::as_writable_bytes(std::span(samples)));
  if (!sample.opened) return fail(cant_find, name);
  if (sample.failed || sample.length < sample_count) {
    return fail(improper_data, name);
  }

  static csv_text text;
  build_csv(values, samples, text);

  name.resize(base_name.size());
  name += ".csv";
  if (!replace_file(name.c_str(), std::string_view(text.bytes, text.length))) {
    return fail(cant_write, name);
  }
  if (plot) {
    static std::string svg;
    build_svg(values, samples, text.lines,
              read_header_texts(std::string_view(header_bytes, header.length)),
              svg);
    name.resize(base_name.size());
    name += ".svg";
    if (!replace_file(name.c_str(), svg)) return fail(cant_write, name);
  }
  if (text.lines < sample_count) {
    report(report_stream::error, overflow_report);
    return status_overflow;
  }
  return status_success;
}

}  // namespace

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
  std::string name;
  for (std::size_t i = next_base_name(arguments, line, 1); i < arguments.size();
       i = next_base_name(arguments, line, i + 1)) {
    const std::string_view typed = arguments[i];
    const std::string_view base = typed.substr(0, record_base(typed, name));
    const int record_status = convert_record(base, line.plot, name);
    if (status == status_success) status = record_status;
  }
  return status;
}

}  // namespace rec2csv
