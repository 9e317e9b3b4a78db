#include "run.h"

#include <string>
#include <string_view>

#include "cli.h"
#include "csv.h"
#include "file_io.h"
#include "header.h"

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

// A base name as tab completion gives it, with the header's or the sample
// file's ending, names the record without that ending, unless a header of
// the name as typed exists.
std::string record_base(const char* typed) {
  std::string base(typed);
  const std::size_t n = base.size();
  const bool has_ending = n >= 4 && (base.compare(n - 4, 4, ".hdr") == 0 ||
                                     base.compare(n - 4, 4, ".dat") == 0);
  if (!has_ending || exists((base + ".hdr").c_str())) return base;
  base.resize(n - 4);
  return exists((base + ".hdr").c_str()) ? base : std::string(typed);
}

// Each name is composed in a string of its own size, so a base name of any
// length the operating system accepts works.
int convert_record(const std::string& base_name) {
  const std::string header_name = base_name + ".hdr";
  char header_bytes[header_bytes_used];
  const read_result header = read_start(
      header_name.c_str(), std::as_writable_bytes(std::span(header_bytes)));
  if (!header.opened || header.failed) return fail(cant_find, header_name);
  const header_values values = read_header(
      std::string_view(header_bytes, header.length), header_name.c_str());

  const std::string sample_name = base_name + ".dat";
  sample_block samples;
  const read_result sample = read_start(
      sample_name.c_str(), std::as_writable_bytes(std::span(samples)));
  if (!sample.opened) return fail(cant_find, sample_name);
  if (sample.failed || sample.length < sample_count) {
    return fail(improper_data, sample_name);
  }

  static csv_text text;
  build_csv(values, samples, text);

  const std::string csv_name = base_name + ".csv";
  if (!replace_file(csv_name.c_str(),
                    std::string_view(text.bytes, text.length))) {
    return fail(cant_write, csv_name);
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
    case action::no_record:
      report(report_stream::error, usage_line);
      return status_failure;
    case action::convert:
      break;
  }
  int status = status_success;
  for (std::size_t i = line.first_base; i < arguments.size(); ++i) {
    const int record_status = convert_record(record_base(arguments[i]));
    if (status == status_success) status = record_status;
  }
  return status;
}

}  // namespace rec2csv
