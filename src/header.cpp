#include "header.h"

#include <algorithm>
#include <charconv>
#include <limits>
#include <system_error>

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

// Correct rounding to double never needs more than 767 significant digits;
// beyond this many, only whether a later digit is non-zero matters.
constexpr int kept_digits = 780;

// Decimal exponents are clamped here, far beyond where every value has
// already become an infinity or a zero, so that no count can overflow.
constexpr long long exponent_limit = 1000000000;

}  // namespace

double parse_real(const char* text) {
  const char* p = text;
  while (is_space(*p)) ++p;
  bool negative = false;
  if (*p == '+' || *p == '-') {
    negative = *p == '-';
    ++p;
  }

  // The number is gathered as 0.D1D2D3... times ten to `scale`, with leading
  // zeros dropped, so that its size is known before it is converted.
  char digits[kept_digits + 1];
  int count = 0;
  bool dropped_nonzero = false;
  long long scale = 0;
  bool any_digit = false;
  auto take = [&](char c) {
    if (count == kept_digits) {
      dropped_nonzero = dropped_nonzero || c != '0';
    } else {
      digits[count++] = c;
    }
  };
  for (; is_digit(*p); ++p) {
    any_digit = true;
    if (count == 0 && *p == '0') continue;
    take(*p);
    if (scale < exponent_limit) ++scale;
  }
  if (*p == '.') {
    for (++p; is_digit(*p); ++p) {
      any_digit = true;
      if (count == 0 && *p == '0') {
        if (scale > -exponent_limit) --scale;
        continue;
      }
      take(*p);
    }
  }
  if (!any_digit) return 0.0;

  if (*p == 'e' || *p == 'E' || *p == 'd' || *p == 'D') {
    const char* q = p + 1;
    bool exponent_negative = false;
    if (*q == '+' || *q == '-') {
      exponent_negative = *q == '-';
      ++q;
    }
    if (is_digit(*q)) {
      long long exponent = 0;
      for (; is_digit(*q); ++q) {
        if (exponent < exponent_limit) exponent = exponent * 10 + (*q - '0');
      }
      scale += exponent_negative ? -exponent : exponent;
    }
  }

  const double zero = negative ? -0.0 : 0.0;
  const double infinity = negative ? -std::numeric_limits<double>::infinity()
                                   : std::numeric_limits<double>::infinity();
  if (count == 0) return zero;
  // From 0.1e311 on every value is beyond the double range, and below 1e-325
  // every value is nearer zero than the smallest subnormal.
  if (scale > 310) return infinity;
  if (scale < -324) return zero;

  char normal[kept_digits + 16];
  char* out = normal;
  *out++ = '0';
  *out++ = '.';
  for (int i = 0; i < count; ++i) *out++ = digits[i];
  // A trailing 1 stands for the dropped digits: it keeps the value strictly
  // between the same two neighbours as the full text.
  if (dropped_nonzero) *out++ = '1';
  *out++ = 'e';
  out = std::to_chars(out, normal + sizeof normal, scale).ptr;

  double value = 0.0;
  const auto result = fast_float::from_chars(normal, out, value);
  if (result.ec == std::errc::result_out_of_range) {
    // A value of one or more can only have overflowed, a smaller one only
    // have underflowed.
    return scale > 0 ? infinity : zero;
  }
  return negative ? -value : value;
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

}  // namespace rec2csv
