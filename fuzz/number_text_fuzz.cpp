// A double made of 8 arbitrary bytes: its text must have the exact format,
// the fast and the exact path must agree, and the text read back must lie
// within half a unit of its fourth digit plus one unit of the sixteenth
// digit of the value.
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "numbers/number_text.h"
#include "numbers/number_text_detail.h"

namespace {

[[noreturn]] void fail(const char* what, double value,
                       const std::string& text) {
  std::fprintf(stderr, "%s: value %a, text \"%s\"\n", what, value,
               text.c_str());
  std::abort();
}

bool is_digit(char c) { return c >= '0' && c <= '9'; }

// [-]d.ddde(+|-)ddd with a first digit that is not 0, or 0.000e+000.
bool has_format(const std::string& text) {
  const std::size_t sign = text[0] == '-' ? 1 : 0;
  const std::string body = text.substr(sign);
  if (body == "0.000e+000") return sign == 0;
  return body.size() == 10 && body[0] >= '1' && body[0] <= '9' &&
         body[1] == '.' && is_digit(body[2]) && is_digit(body[3]) &&
         is_digit(body[4]) && body[5] == 'e' &&
         (body[6] == '+' || body[6] == '-') && is_digit(body[7]) &&
         is_digit(body[8]) && is_digit(body[9]);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data,
                                      std::size_t size) {
  std::uint8_t bytes[8] = {};
  std::memcpy(bytes, data, size < 8 ? size : 8);
  double value;
  std::memcpy(&value, bytes, sizeof value);

  char buffer[rec2csv::number_text_size + 1];
  const std::string text(buffer, rec2csv::format_scientific(value, buffer));
  const std::string exact(buffer,
                          rec2csv::format_scientific_exact(value, buffer));

  if (!std::isfinite(value)) {
    const char* word = std::isnan(value) ? "nan" : value < 0 ? "-inf" : "inf";
    if (text != word || exact != word) fail("special value", value, text);
    return 0;
  }
  if (text != exact) fail("text differs from the exact path", value, text);
  if (const auto digits = rec2csv::fast_digits(value)) {
    const std::string fast(buffer, rec2csv::write_digits(*digits, buffer));
    if (fast != exact) fail("fast path differs", value, fast);
  }
  if (!has_format(text)) fail("format", value, text);

  // Read back with the extended range: 1.798e+308 is beyond the doubles.
  const long double back = std::strtold(text.c_str(), nullptr);
  const int exponent = std::atoi(text.c_str() + text.size() - 4);
  const long double tolerance =
      (0.5L * std::pow(10.0L, exponent - 3) + std::pow(10.0L, exponent - 15)) *
      (1 + 1e-12L);
  if (std::fabs(static_cast<long double>(value) - back) > tolerance) {
    fail("read back too far from the value", value, text);
  }
  return 0;
}
