// The C interface's warnings: what the command prints of a header that a
// strict reading would refuse, given to the caller as a value.
#include <string>
#include <string_view>

#include "capi/listed.h"
#include "capi/reading.h"
#include "convert/convert.h"
#include "convert/messages.h"
#include "rec2csv.h"
#include "record/header.h"

using namespace rec2csv;

namespace {

// Keeps the text of the first warning said, without its beginning and its
// line feed.
void keep_warning(void* context, report_stream, std::string_view text) {
  auto& warning = *static_cast<std::string*>(context);
  if (!warning.empty() || !text.starts_with(warning_prefix)) return;
  text.remove_prefix(warning_prefix.size());
  if (text.ends_with('\n')) text.remove_suffix(1);
  warning.assign(text);
}

}  // namespace

extern "C" {

int rec2csv_header_warning(const char* header, size_t header_length,
                           const char* header_name, char* warning,
                           size_t warning_size) {
  const message_out out{warning, warning == nullptr ? 0 : warning_size};
  out.say("");
  if (header == nullptr && header_length != 0) {
    out.say("rec2csv_header_warning: a null pointer where data was expected");
    return REC2CSV_INVALID_ARGUMENT;
  }
  return without_ending("rec2csv_header_warning", out, [&] {
    const std::string_view all(header == nullptr ? "" : header, header_length);
    const std::string_view bytes = all.substr(0, strict_header_bytes);
    const header_fault fault = find_header_fault(bytes);
    if (fault.line == 0) return REC2CSV_OK;
    const std::string name(header_name == nullptr ? "" : header_name);
    std::string text;
    header_warning_text(name, fault, read_header(bytes, name.c_str()), text);
    out.say(text);
    return REC2CSV_OK;
  });
}

int rec2csv_files_warning(const char* base, char* warning,
                          size_t warning_size) {
  const message_out out{warning, warning == nullptr ? 0 : warning_size};
  out.say("");
  if (base == nullptr) {
    out.say("rec2csv_files_warning: a null pointer where data was expected");
    return REC2CSV_INVALID_ARGUMENT;
  }
  return without_ending("rec2csv_files_warning", out, [&] {
    std::string text;
    call_buffers kept;
    record_input input;
    record_options options;
    options.warn = true;
    // A record rec2csv_find() handed over is read only in the folder
    // listed, as every other call reads it.
    const std::string_view typed = base;
    static_cast<void>(convert_argument(
        typed, options, false, {keep_warning, &text}, kept.buffers, input,
        listed_identity(typed.substr(0, leaf_start(typed)))));
    out.say(text);
    return REC2CSV_OK;
  });
}

}  // extern "C"
