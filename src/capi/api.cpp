// The C interface of include/rec2csv.h on the converter's own routines.
#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <span>
#include <string>
#include <string_view>

#include "capi/listed.h"
#include "capi/reading.h"
#include "convert/convert.h"
#include "convert/messages.h"
#include "numbers/binary_value.h"
#include "rec2csv.h"
#include "record/csv.h"
#include "record/header.h"
#include "record/record.h"
#include "record/values.h"

namespace {

using namespace rec2csv;

// The C header repeats the converter's own sizes as macros, and these checks stop the build when
// the two drift apart. The sample count must match exactly, because the loops and copies below run
// to sample_count over the record's arrays.
static_assert(REC2CSV_SAMPLES == sample_count);
// A caller's CSV buffer may be larger than needed but never smaller, so this and the next check
// ask for room for the widest line of every sample rather than for equality.
static_assert(REC2CSV_CSV_MAX >= sample_count * csv_line_size);
static_assert(REC2CSV_CSV_DIGITS_MAX >= sample_count * wide_csv_line_size);
// fill_record copies line_buffer_size bytes into each text row of the record, so a smaller
// REC2CSV_LINE_MAX would let that copy run past the row.
static_assert(REC2CSV_LINE_MAX == line_buffer_size);

// The messages of a conversion, both streams in the order the command
// prints them.
void gather(void* context, report_stream, std::string_view text) {
  // The context is the `said` string of read_kept or convert_with. The stream argument is ignored,
  // which is what merges both streams into one message.
  static_cast<std::string*>(context)->append(text);
}

// The values of every line, and the number of lines, as build_csv() makes
// them: the lines stop before the first sample with a value that is not
// finite.
void fill_values(rec2csv_record& record) {
  // The scaling is read back from the record, and so are the codes below, so fill_record must have
  // stored both before it calls this.
  const header_values values{record.x_origin, record.y_offset, record.x_step,
                             record.y_scale};
  // Each y becomes a double before take_line sees it, so the finiteness test applies to the very
  // value that is stored.
  const auto keep_y = [](const binary_value& y) { return double_of(y); };
  const auto take_line = [&record](std::size_t k, const binary_value& x,
                                   double y) {
    // Returning false refuses the line before anything of it is stored, so x and y stay filled to
    // the same length.
    if (!std::isfinite(y)) return false;
    record.x[k] = double_of(x);
    record.y[k] = y;
    return true;
  };
  // The count covers only accepted lines: if the sample at index 10 is the first that is not
  // finite, k is 10 and indexes 0 to 9 hold values.
  const std::size_t k =
      for_each_line(values, record.codes,
                    std::numeric_limits<double>::infinity(), keep_y, take_line);
  record.lines = k;
  // The tail is cleared because the caller's record may still hold values from an earlier read.
  // With every line accepted, k equals sample_count and both ranges are empty.
  std::fill(record.x + k, record.x + sample_count, 0.0);
  std::fill(record.y + k, record.y + sample_count, 0.0);
}

// `header` is at most header_bytes_used long.
int fill_record(const header_values& values, std::string_view header,
                const unsigned char* codes, rec2csv_record& record,
                const message_out& message) {
  record.x_origin = values.x_origin;
  record.y_offset = values.y_offset;
  record.x_step = values.x_step;
  record.y_scale = values.y_scale;
  // No length is passed in, so the caller must guarantee sample_count readable bytes. read_bytes
  // checks code_count for this before it calls.
  std::memcpy(record.codes, codes, sample_count);
  const header_texts texts = read_header_texts(header);
  for (std::size_t i = 0; i < 3; ++i) {
    std::memcpy(record.text[i], texts.lines[i], line_buffer_size);
    record.text_lengths[i] = texts.lengths[i];
    // The terminator goes in after the whole buffer is copied, so C callers can use the line as a
    // string while text_lengths still gives its exact length.
    record.text[i][texts.lengths[i]] = '\0';
  }
  fill_values(record);
  // An overflow still leaves a usable record: codes, header and the lines before the stop are all
  // in place, and only the status and message differ from a full read.
  if (record.lines < sample_count) {
    message.say(overflow_report);
    return REC2CSV_OVERFLOW;
  }
  message.say({});
  return REC2CSV_OK;
}

// Having no default label lets a compiler warn when a new record_status is not handled here. A
// value outside the enumeration falls through to the return at the end.
int status_of(record_status status) {
  switch (status) {
    case record_status::success:
      return REC2CSV_OK;
    case record_status::not_found:
      return REC2CSV_NOT_FOUND;
    case record_status::improper_data:
      return REC2CSV_IMPROPER_DATA;
    case record_status::improper_header:
      return REC2CSV_IMPROPER_HEADER;
    case record_status::cant_write:
      return REC2CSV_CANT_WRITE;
    case record_status::overflow:
      return REC2CSV_OVERFLOW;
  }
  return REC2CSV_INVALID_ARGUMENT;
}

// rec2csv_read(), strictly or not.
int read_bytes(const char* header, size_t header_length,
               const char* header_name, const unsigned char* codes,
               size_t code_count, const char* sample_name, bool strict,
               rec2csv_record* record, char* message, size_t message_size) {
  // A null message is given size 0, whatever size the caller passed, so nothing is written through
  // it.
  const message_out out{message, message == nullptr ? 0 : message_size};
  // A null pointer is accepted when its length is 0. Null codes with a count of 0 therefore pass
  // here and are reported below as improper data, not as an invalid argument.
  if (record == nullptr || (header == nullptr && header_length != 0) ||
      (codes == nullptr && code_count != 0)) {
    out.say("rec2csv_read: a null pointer where data was expected");
    return REC2CSV_INVALID_ARGUMENT;
  }
  // Building a string_view from a null pointer is undefined, so a missing name or header is
  // replaced by an empty string first.
  const std::string_view name = header_name == nullptr ? "" : header_name;
  const std::string_view all(header == nullptr ? "" : header, header_length);
  std::string said;
  // The header is judged before the samples, so when both are bad a strict read reports the
  // header.
  if (strict) {
    const int fault = strict_header_fault(all.substr(0, strict_header_bytes));
    if (fault != 0) {
      failure_text(record_status::improper_header, name, fault, said);
      out.say(said);
      return REC2CSV_IMPROPER_HEADER;
    }
  }
  // Without strict, surplus codes are accepted and only the first sample_count are used. With
  // strict, one code too many is refused just as one too few is.
  if (code_count < sample_count || (strict && code_count != sample_count)) {
    failure_text(record_status::improper_data,
                 sample_name == nullptr ? "" : sample_name, 0, said);
    out.say(said);
    return REC2CSV_IMPROPER_DATA;
  }
  // This cut keeps the promise fill_record relies on, that the header is at most header_bytes_used
  // long. A shorter header passes whole, since substr stops at the end.
  const std::string_view bytes = all.substr(0, header_bytes_used);
  // read_header takes a C string, and a string_view does not promise a terminating zero, hence the
  // copy.
  const std::string name_text(name);
  const header_values values = read_header(bytes, name_text.c_str());
  return fill_record(values, bytes, codes, *record, out);
}

// rec2csv_read_files() of one record alone.
int read_files(std::string_view function, const char* base, bool strict,
               rec2csv_record* record, char* message, size_t message_size,
               int* reason = nullptr) {
  const message_out out{message, message == nullptr ? 0 : message_size};
  return without_ending(function, out, [&] {
    // The buffers and the input last only for this call. That is enough because fill_record copies
    // the codes, values and header texts into the caller's record.
    call_buffers kept;
    record_input input;
    return read_kept(base, strict, record, message, message_size, kept.buffers,
                     input, reason);
  });
}

// rec2csv_convert() with all of the command's options.
int convert_with(std::string_view function, const char* base,
                 const record_options& options, size_t* lines, char* message,
                 size_t message_size, int* reason = nullptr) {
  const message_out out{message, message == nullptr ? 0 : message_size};
  // Cleared before any check, so each early return and each failed conversion leaves a count of 0.
  if (lines != nullptr) *lines = 0;
  int error = 0;
  // A local stands in for a missing reason, so the code below can write through the pointer
  // without testing it again.
  if (reason == nullptr) reason = &error;
  *reason = 0;
  // This must come before `typed` is built below, which would otherwise measure a null string.
  if (base == nullptr) {
    out.say("rec2csv_convert: a null pointer where data was expected");
    return REC2CSV_INVALID_ARGUMENT;
  }
  return without_ending(function, out, [&] {
    std::string said;
    call_buffers kept;
    record_input input;
    // A record rec2csv_find() handed over is converted only in the folder
    // listed, as it is read.
    const std::string_view typed = base;
    const record_status status = convert_argument(
        typed, options, true, {gather, &said, reason}, kept.buffers, input,
        listed_identity(typed.substr(0, leaf_start(typed))));
    // An overflow still counts its lines; other failures keep the 0 set above. The count must be
    // taken here, while `kept` is alive.
    if (lines != nullptr && (status == record_status::success ||
                             status == record_status::overflow)) {
      *lines = kept.buffers.text.lines;
    }
    out.say(said);
    return status_of(status);
  });
}

// rec2csv_convert_with() or rec2csv_convert_reason(), which `call` names.
int convert_flags(std::string_view call, const char* base, int flags,
                  int digits, size_t* lines, char* message, size_t message_size,
                  int* reason) {
  // convert_with is not reached on this path, so the outputs it would have cleared are cleared
  // here. The message spells the limits out, so it has to change together with least_digits and
  // most_digits.
  if (digits < least_digits || digits > most_digits) {
    if (lines != nullptr) *lines = 0;
    if (reason != nullptr) *reason = 0;
    const message_out out{message, message == nullptr ? 0 : message_size};
    out.say(call, ": digits must be from 2 to 17");
    return REC2CSV_INVALID_ARGUMENT;
  }
  return convert_with(
      call, base,
      {(flags & REC2CSV_PLOT) != 0, digits, (flags & REC2CSV_STRICT) != 0},
      lines, message, message_size, reason);
}

}  // namespace

// rec2csv_read_files(), strictly or not, keeping the folder in `buffers`.
int rec2csv::read_kept(const char* base, bool strict, rec2csv_record* record,
                       char* message, std::size_t message_size,
                       record_buffers& buffers, record_input& input,
                       int* reason) {
  const message_out out{message, message == nullptr ? 0 : message_size};
  int error = 0;
  if (reason == nullptr) reason = &error;
  *reason = 0;
  if (base == nullptr || record == nullptr) {
    out.say("rec2csv_read_files: a null pointer where data was expected");
    return REC2CSV_INVALID_ARGUMENT;
  }
  std::string said;
  // A record rec2csv_find() handed over is read only in the folder listed.
  const std::string_view typed = base;
  const record_status status = read_argument(
      typed, {false, default_digits, strict}, {gather, &said, reason}, buffers,
      input, listed_identity(typed.substr(0, leaf_start(typed))));
  // On success the gathered text is dropped and fill_record writes the message itself: empty, or
  // the overflow report.
  if (status != record_status::success) {
    out.say(said);
    return status_of(status);
  }
  return fill_record(input.values,
                     std::string_view(input.header, input.header_length),
                     input.samples, *record, out);
}

extern "C" {

const char* rec2csv_version(void) { return REC2CSV_VERSION; }

// The mapping runs backwards: each ending's status is translated with status_of and compared with
// the given one, so the table of endings stays the single source of exit statuses.
int rec2csv_exit_status(int status) {
  // The interface's own failures are failures to the command as well.
  const std::span<const ending> endings = all_endings();
  // std::find_if rather than std::ranges::find, which libc++ 14 lacks.
  const auto end = std::find_if(
      endings.begin(), endings.end(),
      [status](const ending& e) { return status_of(e.status) == status; });
  return end == endings.end() ? status_failure : end->exit_status;
}

int rec2csv_read(const char* header, size_t header_length,
                 const char* header_name, const unsigned char* codes,
                 size_t code_count, const char* sample_name,
                 rec2csv_record* record, char* message, size_t message_size) {
  const message_out out{message, message == nullptr ? 0 : message_size};
  return without_ending("rec2csv_read", out, [&] {
    return read_bytes(header, header_length, header_name, codes, code_count,
                      sample_name, false, record, message, message_size);
  });
}

int rec2csv_read_strict(const char* header, size_t header_length,
                        const char* header_name, const unsigned char* codes,
                        size_t code_count, const char* sample_name,
                        rec2csv_record* record, char* message,
                        size_t message_size) {
  const message_out out{message, message == nullptr ? 0 : message_size};
  return without_ending("rec2csv_read_strict", out, [&] {
    return read_bytes(header, header_length, header_name, codes, code_count,
                      sample_name, true, record, message, message_size);
  });
}

int rec2csv_read_files(const char* base, rec2csv_record* record, char* message,
                       size_t message_size) {
  return read_files("rec2csv_read_files", base, false, record, message,
                    message_size);
}

int rec2csv_read_files_strict(const char* base, rec2csv_record* record,
                              char* message, size_t message_size) {
  return read_files("rec2csv_read_files_strict", base, true, record, message,
                    message_size);
}

int rec2csv_read_files_reason(const char* base, int flags,
                              rec2csv_record* record, char* message,
                              size_t message_size, int* reason) {
  // Cleared here as well as in read_kept, because the refusal of unknown flags returns before
  // read_kept runs.
  if (reason != nullptr) *reason = 0;
  // Masking out the strict bit leaves whatever else was set, so REC2CSV_PLOT combined with
  // REC2CSV_STRICT is refused rather than ignored.
  if ((flags & ~REC2CSV_STRICT) != 0) {
    const message_out out{message, message == nullptr ? 0 : message_size};
    out.say("rec2csv_read_files_reason: flags other than REC2CSV_STRICT");
    return REC2CSV_INVALID_ARGUMENT;
  }
  return read_files("rec2csv_read_files_reason", base,
                    (flags & REC2CSV_STRICT) != 0, record, message,
                    message_size, reason);
}

int rec2csv_convert(const char* base, int plot, size_t* lines, char* message,
                    size_t message_size) {
  // Only the plot option is given, with any nonzero value turning it on; the digits and strictness
  // keep the defaults of record_options.
  return convert_with("rec2csv_convert", base, {plot != 0}, lines, message,
                      message_size);
}

int rec2csv_convert_with(const char* base, int flags, int digits, size_t* lines,
                         char* message, size_t message_size) {
  // The null reason is replaced by a local in convert_with, so this differs from
  // rec2csv_convert_reason only in the name used in messages and in not handing the reason back.
  return convert_flags("rec2csv_convert_with", base, flags, digits, lines,
                       message, message_size, nullptr);
}

int rec2csv_convert_reason(const char* base, int flags, int digits,
                           size_t* lines, char* message, size_t message_size,
                           int* reason) {
  return convert_flags("rec2csv_convert_reason", base, flags, digits, lines,
                       message, message_size, reason);
}

}  // extern "C"
