// Arbitrary bytes as a record header, read by the real line reader and
// number parser; every value must equal what a slow reference gives for the
// same line text: the number scanned by a separate reading of the grammar,
// its exponent marker made an "e", converted by strtod in the C locale. The
// strict reading must refuse the line that a reference written with regular
// expressions refuses.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <regex>
#include <string>

#include "record/header.h"

namespace {

const char header_name[] = "-12.5d1.hdr";

bool is_space(char c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' ||
         c == '\r';
}

bool is_digit(char c) { return c >= '0' && c <= '9'; }

double reference_value(const std::string& line) {
  // The text ends at its first NUL, as a C string would.
  const std::string text = line.substr(0, line.find('\0'));
  std::size_t i = 0;
  while (i < text.size() && is_space(text[i])) ++i;
  std::string number;
  if (i < text.size() && (text[i] == '+' || text[i] == '-'))
    number += text[i++];
  bool digits = false;
  bool point = false;
  for (; i < text.size(); ++i) {
    if (is_digit(text[i])) {
      digits = true;
    } else if (text[i] == '.' && !point) {
      point = true;
    } else {
      break;
    }
    number += text[i];
  }
  if (!digits) return 0.0;
  if (i < text.size() && std::strchr("eEdD", text[i]) != nullptr) {
    std::size_t j = i + 1;
    std::string exponent = "e";
    if (j < text.size() && (text[j] == '+' || text[j] == '-'))
      exponent += text[j++];
    if (j < text.size() && is_digit(text[j])) {
      while (j < text.size() && is_digit(text[j])) exponent += text[j++];
      number += exponent;
    }
  }
  return std::strtod(number.c_str(), nullptr);
}

void require_same(double value, double reference, int line) {
  if (std::memcmp(&value, &reference, sizeof value) != 0) {
    std::fprintf(stderr, "line %d: parsed %a, reference %a\n", line, value,
                 reference);
    std::abort();
  }
}

// The first line that a strict reading refuses, or 0: each of lines 1 to 9
// a piece of at most 79 bytes ending in a line feed (line 9 may end the
// bytes instead), lines 4 to 7 one number and lines 8 and 9 one integer
// with blanks around it and a carriage return before the line feed.
int reference_fault(const std::string& bytes) {
  static const std::regex number(
      "[ \t]*[+-]?([0-9]+\\.?[0-9]*|\\.[0-9]+)([eEdD][+-]?[0-9]+)?[ \t]*");
  static const std::regex integer("[ \t]*[+-]?[0-9]+[ \t]*");
  std::size_t at = 0;
  for (int line = 1; line <= 9; ++line) {
    if (at >= bytes.size()) return line;
    std::size_t end = bytes.find('\n', at);
    end = end == std::string::npos ? bytes.size() : end + 1;
    if (end - at > 79) end = at + 79;
    std::string text = bytes.substr(at, end - at);
    at = end;
    const bool ended = text.back() == '\n';
    if (!ended && (line < 9 || at < bytes.size())) return line;
    if (line < 4) continue;
    if (ended) text.pop_back();
    if (!text.empty() && text.back() == '\r') text.pop_back();
    if (!std::regex_match(text, line >= 8 ? integer : number)) return line;
  }
  return 0;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data,
                                      std::size_t size) {
  const std::string bytes(reinterpret_cast<const char*>(data), size);
  // The converter hands over only the first bytes of a header file.
  const rec2csv::header_values values = rec2csv::read_header(
      std::string_view(bytes).substr(0, rec2csv::header_bytes_used),
      header_name);

  // The lines, cut as the reader must cut them: at most 79 bytes, or through
  // a line feed; past the end the text of the line before stays.
  std::string last = header_name;
  std::size_t at = 0;
  const double* const results[] = {&values.x_origin, &values.y_offset,
                                   &values.x_step, &values.y_scale};
  for (int line = 1; line <= 7; ++line) {
    if (at < bytes.size()) {
      std::size_t end = bytes.find('\n', at);
      end = end == std::string::npos ? bytes.size() : end + 1;
      if (end - at > 79) end = at + 79;
      const std::string text = bytes.substr(at, end - at);
      at = end;
      if (line >= 4) last = text;
    }
    if (line >= 4)
      require_same(*results[line - 4], reference_value(last), line);
  }
  const std::string strict = bytes.substr(0, rec2csv::strict_header_bytes);
  const int fault = rec2csv::strict_header_fault(strict);
  if (fault != reference_fault(strict)) {
    std::fprintf(stderr, "strict reading refuses line %d, reference %d\n",
                 fault, reference_fault(strict));
    std::abort();
  }
  return 0;
}
