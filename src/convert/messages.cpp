// The endings of a record's conversion: each one's message and exit status.
#include "convert/messages.h"

#include <algorithm>
#include <cstddef>
#include <iterator>
#include <span>
#include <string>
#include <string_view>

#include "numbers/number_text.h"
#include "record/header.h"

namespace rec2csv {

namespace {

// Builds the texts a conversion reports, around a table that gives each record_status its message
// and exit status. ending_of() indexes that table, and exit_status(), failure_text() and
// all_endings() answer from it. header_warning_text() puts a header's fault into words with
// append_quoted() for the line held and append_values() or append_reread() for the values taken
// instead. Nothing here prints or keeps state: the functions that compose text write into the
// caller's string, and the public ones first replace what it held.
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

// Runs at compile time, so moving a row here or an enumerator there without the other stops the
// build instead of pairing a status with another's message.
static_assert(in_order());

// There is no range check: `status` must be one of the enumerators in the table.
const ending& ending_of(record_status status) {
  return endings[static_cast<std::size_t>(status)];
}

// The shortest text of a value that reads back as it, 0 for a zero.
void append_value(double value, std::string& text) {
  // Negative zero compares equal too, so it is also written as 0, without a sign.
  if (value == 0.0) {
    text += '0';
    return;
  }
  char digits[wide_number_text_size + 1];
  // Tries one digit more each round until the text reads back as the same double. The round at
  // most_digits is taken without that test, which ends the loop for any value. 0.5 stops at the
  // first round, as 5.0e-001.
  for (int n = least_digits;; ++n) {
    const std::size_t length = format_scientific_digits(value, n, digits);
    digits[length] = '\0';
    if (n == most_digits || parse_real(digits) == value) {
      text.append(digits, length);
      return;
    }
  }
}

void append_quoted(std::string_view line, std::string& text) {
  static constexpr char hex[] = "0123456789abcdef";
  text += '"';
  for (const char c : line) {
    // Unsigned, so that a byte from 0x80 up is not taken for a negative number below 0x20. Such
    // bytes pass unchanged, while a tab, 0x09, becomes \x09.
    const auto byte = static_cast<unsigned char>(c);
    if (c == '"' || c == '\\') {
      text += '\\';
      text += c;
    } else if (byte < 0x20 || byte == 0x7f) {
      text.append("\\x");
      text += hex[byte >> 4];
      text += hex[byte & 15];
    } else {
      text += c;
    }
  }
  text += '"';
}

// A scaling value of the header, by its place in header_values.
using header_field = double header_values::*;

struct named_value {
  const char* name;
  header_field value;
};

constexpr named_value numeric_lines[] = {
    {"x_origin", &header_values::x_origin},
    {"y_offset", &header_values::y_offset},
    {"x_step", &header_values::x_step},
    {"y_scale", &header_values::y_scale},
};

// "NAME is VALUE" for the values of lines `first` to `last` (4 to 7).
void append_values(int first, int last, const header_values& values,
                   std::string& text) {
  for (int line = first; line <= last; ++line) {
    const named_value& v = numeric_lines[line - 4];
    if (line > first) text.append(", ");
    text.append(v.name).append(" is ");
    append_value(values.*v.value, text);
  }
}

// What a header that ends before line `missing` takes for the values of
// the lines from there to 7: the last line read, or before line 4 the
// file's name.
void append_reread(int missing, const header_values& values,
                   std::string& text) {
  if (missing > 7) return;
  text.append("; ");
  append_values(std::max(missing, 4), 7, values, text);
  if (missing <= 4) {
    text.append(", read from the file's name");
  } else {
    text.append(", read again from line ");
    text += static_cast<char>('0' + missing - 1);
  }
}

}  // namespace

void header_warning_text(std::string_view header_name,
                         const header_fault& fault, const header_values& values,
                         std::string& text) {
  const int line = fault.line;
  text.assign(header_name).append(", line ");
  text += static_cast<char>('0' + line);
  text.append(": ");
  const std::string_view held(fault.text, fault.length);
  const bool numeric = line >= 4 && line <= 7;
  switch (fault.kind) {
    case header_fault_kind::none:
      break;
    case header_fault_kind::missing:
      text.append("missing");
      append_reread(line, values, text);
      break;
    case header_fault_kind::too_long:
      text.append("longer than 79 bytes; ");
      if (numeric) {
        append_values(line, line, values, text);
        text.append(" and ");
      }
      text.append("the rest is read as line ");
      text += static_cast<char>('0' + line + 1);
      break;
    case header_fault_kind::unended:
      append_quoted(held, text);
      text.append(" ends the file without a line feed");
      append_reread(line + 1, values, text);
      break;
    case header_fault_kind::no_number:
    case header_fault_kind::not_only_number:
      append_quoted(held, text);
      text.append(fault.kind == header_fault_kind::no_number
                      ? " holds no number; "
                      : " holds more than a number; ");
      if (numeric) append_values(line, line, values, text);
      break;
    case header_fault_kind::no_integer:
    case header_fault_kind::not_only_integer:
      append_quoted(held, text);
      text.append(fault.kind == header_fault_kind::no_integer
                      ? " holds no integer, which is not used"
                      : " holds more than an integer, which is not used");
      break;
  }
}

int exit_status(record_status status) { return ending_of(status).exit_status; }

std::span<const ending> all_endings() { return endings; }

// `base_name` must not be a view into `text`, which is overwritten before the name is appended.
void folder_text(std::string_view base_name, std::string& text) {
  text.assign("ERROR: ").append(base_name).append(
      " is a folder: use -r to convert the records under it\n");
}

// Here too `name` must not view `text`, as the message replaces it first.
void failure_text(record_status status, std::string_view name, int line_number,
                  std::string& text) {
  text.assign(ending_of(status).message).append(name);
  if (line_number > 0) {
    text += ", line ";
    // Writes a single digit, so `line_number` must be at most 9.
    text += static_cast<char>('0' + line_number);
  }
  text += '\n';
}

}  // namespace rec2csv
