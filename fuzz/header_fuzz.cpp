// Arbitrary bytes as a record header, read by the real line reader and
// number parser; every value must equal what a slow reference gives for the
// same line text: the number scanned by a separate reading of the grammar,
// its exponent marker made an "e", converted by strtod in the C locale.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "header.h"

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
  return 0;
}
