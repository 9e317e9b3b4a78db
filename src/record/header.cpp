#include "record/header.h"

#include <algorithm>
#include <cstddef>
#include <cstring>
#include <string>

#include "fast_float/fast_float.h"

namespace rec2csv {

line_read read_header_line(char (&buffer)[line_buffer_size],
                           std::string_view& bytes) {
  // Nothing is written unless a byte is taken.
  if (bytes.empty()) return line_read::at_end;
  std::size_t length = std::min(bytes.size(), line_buffer_size - 1);
  const std::size_t line_feed = bytes.substr(0, length).find('\n');
  if (line_feed != std::string_view::npos) length = line_feed + 1;
  bytes.copy(buffer, length);
  buffer[length] = '\0';
  bytes.remove_prefix(length);
  return line_read::stored;
}

namespace {

bool is_space(char c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' ||
         c == '\r';
}

bool is_digit(char c) { return c >= '0' && c <= '9'; }

bool is_sign(char c) { return c == '+' || c == '-'; }

const char* after_digits(const char* p) {
  while (is_digit(*p)) ++p;
  return p;
}

// Where the number at the front of a text lies, under the header's grammar;
// `end` is `digits` when there is none.
struct number_extent {
  bool negative;
  const char* digits;  // the first digit or point, after the sign
  const char* marker;  // the exponent's marker, or `end` without one
  const char* end;     // one past the number
};

number_extent scan_number(const char* text) {
  const char* p = text;
  while (is_space(*p)) ++p;
  const bool negative = *p == '-';
  if (is_sign(*p)) ++p;
  const char* digits = p;
  p = after_digits(p);
  bool any_digit = p != digits;
  if (*p == '.') {
    const char* fraction = p + 1;
    p = after_digits(fraction);
    any_digit = any_digit || p != fraction;
  }
  if (!any_digit) return {negative, digits, digits, digits};
  // A marker counts only with at least one digit after its sign.
  if (*p == 'e' || *p == 'E' || *p == 'd' || *p == 'D') {
    const char* exponent = p + 1;
    if (is_sign(*exponent)) ++exponent;
    const char* end = after_digits(exponent);
    if (end != exponent) return {negative, digits, p, end};
  }
  return {negative, digits, p, p};
}

// The magnitude of a number the scanner found. fast_float takes the extent
// as it is, exact for any number of digits, unless a d or D exponent must
// become an e: then a copy does, on the stack where it fits, as every number
// of a header line does, and only a longer text (a header's name) is copied
// to the heap. Beyond the double range fast_float stores an infinity or a
// zero (later versions also report it as out of range), which is the value
// wanted either way.
double convert_number(const number_extent& number) {
  double value = 0.0;
  if (number.marker == number.end || *number.marker == 'e' ||
      *number.marker == 'E') {
    static_cast<void>(fast_float::from_chars(number.digits, number.end, value));
    return value;
  }
  const auto length = static_cast<std::size_t>(number.end - number.digits);
  char line[line_buffer_size];
  std::string longer;
  char* copy = line;
  if (length > sizeof line) {
    longer.resize(length);
    copy = longer.data();
  }
  std::memcpy(copy, number.digits, length);
  copy[number.marker - number.digits] = 'e';
  static_cast<void>(fast_float::from_chars(copy, copy + length, value));
  return value;
}

}  // namespace

double parse_real(const char* text) {
  const number_extent number = scan_number(text);
  if (number.end == number.digits) return 0.0;
  const double magnitude = convert_number(number);
  return number.negative ? -magnitude : magnitude;
}

header_texts read_header_texts(std::string_view bytes) {
  header_texts texts{};
  for (int line = 0; line < 3; ++line) {
    const char* text = texts.lines[line];
    const std::size_t before = bytes.size();
    if (read_header_line(texts.lines[line], bytes) == line_read::at_end) break;
    // Every byte taken is text, NUL included, but for the line end.
    std::size_t length = before - bytes.size();
    if (length > 0 && text[length - 1] == '\n') --length;
    if (length > 0 && text[length - 1] == '\r') --length;
    texts.lengths[line] = length;
  }
  return texts;
}

header_values read_header(std::string_view bytes, const char* header_name) {
  char text_line[line_buffer_size];
  for (int line = 1; line <= 3; ++line) {
    static_cast<void>(read_header_line(text_line, bytes));
  }
  // Lines 8 and 9 hold nothing the conversion uses; they are not read.
  char line_buffer[line_buffer_size];
  const char* last_line = header_name;
  header_values values;
  for (double* target :
       {&values.x_origin, &values.y_offset, &values.x_step, &values.y_scale}) {
    if (read_header_line(line_buffer, bytes) == line_read::stored) {
      last_line = line_buffer;
    }
    *target = parse_real(last_line);
  }
  return values;
}

namespace {

bool is_blank(char c) { return c == ' ' || c == '\t'; }

const char* after_blanks(const char* p) {
  while (is_blank(*p)) ++p;
  return p;
}

// Why the line of `length` bytes at `text` (with its line feed, if it has
// one, and a zero after it) does not hold one number, or with `integer`
// one integer, with only blanks around it; none where it does.
header_fault_kind number_fault(const char* text, std::size_t length,
                               bool integer) {
  const header_fault_kind no_value =
      integer ? header_fault_kind::no_integer : header_fault_kind::no_number;
  const header_fault_kind more = integer ? header_fault_kind::not_only_integer
                                         : header_fault_kind::not_only_number;
  const char* p = after_blanks(text);
  const char* end = nullptr;
  if (integer) {
    const char* digits = is_sign(*p) ? p + 1 : p;
    end = after_digits(digits);
    if (end == digits) return no_value;
  } else {
    const number_extent number = scan_number(p);
    if (number.end == number.digits) return no_value;
    // The scanner would also pass over other white space.
    if (is_space(*p)) return more;
    end = number.end;
  }
  p = after_blanks(end);
  if (*p == '\r') ++p;
  if (*p == '\n') ++p;
  return p == text + length ? header_fault_kind::none : more;
}

}  // namespace

header_fault find_header_fault(std::string_view bytes) {
  header_fault fault;
  char line[line_buffer_size];
  for (int number = 1; number <= 9; ++number) {
    const std::size_t before = bytes.size();
    if (read_header_line(line, bytes) == line_read::at_end) {
      fault.line = number;
      fault.kind = header_fault_kind::missing;
      return fault;
    }
    const std::size_t length = before - bytes.size();
    header_fault_kind kind = header_fault_kind::none;
    // A line is one piece ending in its line feed, but for line 9, which
    // may end the file; a longer line is several pieces.
    if (line[length - 1] != '\n' && (number < 9 || !bytes.empty())) {
      kind = bytes.empty() ? header_fault_kind::unended
                           : header_fault_kind::too_long;
    } else if (number >= 4) {
      kind = number_fault(line, length, number >= 8);
    }
    if (kind != header_fault_kind::none) {
      fault.line = number;
      fault.kind = kind;
      std::size_t text = length;
      if (text > 0 && line[text - 1] == '\n') --text;
      if (text > 0 && line[text - 1] == '\r') --text;
      std::memcpy(fault.text, line, text);
      fault.length = text;
      return fault;
    }
  }
  return fault;
}

int strict_header_fault(std::string_view bytes) {
  return find_header_fault(bytes).line;
}

}  // namespace rec2csv
