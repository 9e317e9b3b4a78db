// The C interface's CSV text of a record, from its scaling values and codes.
#include <cstring>

#include "rec2csv.h"
#include "record/csv.h"
#include "record/header.h"

namespace {

using namespace rec2csv;

// rec2csv_csv_text() with `digits`.
int csv_text_of(const rec2csv_record* record, int digits, char* buffer,
                size_t size, size_t* length) {
  if (record == nullptr || length == nullptr ||
      (buffer == nullptr && size != 0) || digits < least_digits ||
      digits > most_digits) {
    return REC2CSV_INVALID_ARGUMENT;
  }
  const header_values values{record->x_origin, record->y_offset, record->x_step,
                             record->y_scale};
  csv_text text;
  csv_cache cache;
  build_csv(values, record->codes, digits, cache, text);
  // The text stops after record->lines lines, where the caller gave fewer
  // than the values make.
  std::size_t used = text.length;
  if (record->lines < text.lines) {
    used = 0;
    for (std::size_t k = 0; k < record->lines; ++k) {
      used = static_cast<std::size_t>(
                 static_cast<const char*>(
                     std::memchr(text.bytes + used, '\n', text.length - used)) -
                 text.bytes) +
             1;
    }
  }
  *length = used;
  if (used > size) return REC2CSV_BUFFER_TOO_SMALL;
  if (used != 0) std::memcpy(buffer, text.bytes, used);
  return REC2CSV_OK;
}

}  // namespace

extern "C" {

int rec2csv_csv_text(const rec2csv_record* record, char* buffer, size_t size,
                     size_t* length) {
  return csv_text_of(record, default_digits, buffer, size, length);
}

int rec2csv_csv_text_digits(const rec2csv_record* record, int digits,
                            char* buffer, size_t size, size_t* length) {
  return csv_text_of(record, digits, buffer, size, length);
}

}  // extern "C"
