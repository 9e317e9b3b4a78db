// The record header: a short text file whose lines 4 to 7 hold the four
// scaling values of a record.
#pragma once

#include <cstddef>
#include <string_view>

namespace rec2csv {

// The four scaling values of a record.
struct header_values {
  double x_origin = 0.0;  // added to every x
  double y_offset = 0.0;  // subtracted from every y
  double x_step = 0.0;    // x increment per sample
  double y_scale = 0.0;   // multiplier of the centred code
};

// A header line holds at most 79 bytes and its terminating zero.
constexpr std::size_t line_buffer_size = 80;

// Lines 1 to 7 are all the conversion uses, each read as a piece of at most
// 79 bytes, so nothing beyond this many bytes of a header file is looked at.
constexpr std::size_t header_bytes_used = 7 * (line_buffer_size - 1);

// A strict reading looks at lines 1 to 9, each at most 79 bytes, and one
// byte more, which tells whether the ninth line ends the file.
constexpr std::size_t strict_header_bytes = 9 * (line_buffer_size - 1) + 1;

enum class line_read {
  stored,  // a line was stored, with its terminator
  at_end,  // no bytes were left; the buffer is untouched
};

// Takes bytes from the front of `bytes` until a line feed has been taken or
// 79 bytes have been taken, and stores them with a terminating zero. The
// line feed and any carriage return stay in the text, and every other byte
// (NUL and 0x1A included) is ordinary, so a long line splits into 79-byte
// pieces. With no bytes left, the buffer keeps exactly what it held.
// Example: "0.5\r\nnext" -> "0.5\r\n" (stored), then "next" (stored), then
// at_end with "next" still in the buffer.
[[nodiscard]] line_read read_header_line(char (&buffer)[line_buffer_size],
                                         std::string_view& bytes);

// The value of the longest leading part of `text` that forms a number, and
// 0.0 when there is none. After optional white space: an optional sign,
// decimal digits with at most one point (at least one digit), and an optional
// exponent of "e", "E", "d" or "D", an optional sign and at least one digit.
// A marker without digits is not part of the number. There is no hexadecimal
// form and no word for infinity or not-a-number. The decimal value is rounded
// to the nearest double; beyond the double range it gives an infinity, and
// below half the smallest subnormal a zero, each with the number's sign.
// Example: "  2.5D-3 V" -> 0.0025; "1e+" -> 1.0; "0x1A" -> 0.0.
[[nodiscard]] double parse_real(const char* text);

// The free text of header lines 1 to 3, each as read_header_line takes it
// (at most 79 bytes, any bytes) without its line feed and a carriage return
// before it; a line missing from a short header is empty.
struct header_texts {
  char lines[3][line_buffer_size];
  std::size_t lengths[3];
};

// Example: "RUN1\r\nsecond\r\n" -> "RUN1", "second", "".
[[nodiscard]] header_texts read_header_texts(std::string_view bytes);

// Reads the header lines from the header file's bytes (its first
// header_bytes_used bytes are all it needs) and parses lines 4 to 7. A
// header that ends early is never refused: a missing numeric line re-parses
// the last line that was read, and before line 4 has been read that is
// `header_name`, the name the header was opened by.
// Example: a three-line header opened as "12.hdr" -> all four values 12.0.
[[nodiscard]] header_values read_header(std::string_view bytes,
                                        const char* header_name);

// The first line of the header file's bytes (its first strict_header_bytes
// bytes are all it needs) that a strict reading refuses, or 0 when it takes
// them. Lines 1 to 9 must all be there, as read_header_line takes them, each
// ending in a line feed (line 9 may end the file instead). Lines 4 to 7 must
// each hold one number of parse_real's grammar, and lines 8 and 9 an integer
// (an optional sign and decimal digits), with nothing before it but spaces
// and tabs and nothing after it but spaces, tabs and a carriage return
// before the line feed. Lines 1 to 3 may hold anything; what follows line 9
// is not looked at.
// Example: "A\nB\nC\n0\n0,5\n1e-6\n0.02\n1\n2\n" -> 5 (a decimal
// comma); with 0.5 for 0,5 -> 0; "A\nB\nC\n" -> 4.
[[nodiscard]] int strict_header_fault(std::string_view bytes);

// Why a strict reading refuses a header's line.
enum class header_fault_kind {
  none,              // it refuses no line
  missing,           // the file ends before the line
  too_long,          // the line is longer than one piece of 79 bytes
  unended,           // the file ends in the line, before a line feed
  no_number,         // a line of 4 to 7 holds no number
  not_only_number,   // a line of 4 to 7 holds more than its number
  no_integer,        // line 8 or 9 holds no integer
  not_only_integer,  // line 8 or 9 holds more than its integer
};

// The first line that a strict reading refuses, as strict_header_fault()
// finds it, with why, and the line's text as read_header_line takes it,
// without its line feed and a carriage return before it.
struct header_fault {
  int line = 0;
  header_fault_kind kind = header_fault_kind::none;
  char text[line_buffer_size] = {};
  std::size_t length = 0;
};

// Example: "A\nB\nC\n0\n0,5\n1e-6\n0.02\n1\n2\n" -> line 5,
// not_only_number, text "0,5"; "A\nB\nC\n" -> line 4, missing, text "".
[[nodiscard]] header_fault find_header_fault(std::string_view bytes);

}  // namespace rec2csv
