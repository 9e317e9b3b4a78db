// A whole record in memory: the first 512 bytes are the sample codes, the
// rest the header. The CSV text must be whole lines of two exact number
// texts, one per sample up to the first value outside the double range, and
// stop there, and be the same with the texts kept from the inputs before;
// with the number of digits the first byte picks, the same lines of texts
// of that many digits.
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "numbers/number_text_detail.h"
#include "record/csv.h"
#include "record/header.h"

namespace {

[[noreturn]] void fail(const char* what, std::size_t line) {
  std::fprintf(stderr, "%s at line %zu\n", what, line);
  std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data,
                                      std::size_t size) {
  rec2csv::sample_block samples = {};
  const std::size_t codes = size < sizeof samples ? size : sizeof samples;
  std::memcpy(samples, data, codes);
  const std::string_view header(reinterpret_cast<const char*>(data) + codes,
                                size - codes);
  const rec2csv::header_values values = rec2csv::read_header(
      header.substr(0, rec2csv::header_bytes_used), "RUN1.hdr");

  static rec2csv::csv_text text;
  rec2csv::build_csv(values, samples, text);
  const std::string csv(text.bytes, text.length);
  // The texts kept from the inputs before this one change nothing.
  static rec2csv::csv_cache cache;
  static rec2csv::csv_text kept;
  rec2csv::build_csv(values, samples, cache, kept);
  if (kept.lines != text.lines ||
      csv.compare(0, csv.size(), kept.bytes, kept.length) != 0) {
    fail("text with kept texts", kept.lines);
  }

  std::size_t at = 0;
  for (std::size_t k = 0; k < text.lines; ++k) {
    const double y = rec2csv::scale_y(values, samples[k]);
    const double x = rec2csv::scale_x(values, k);
    if (!std::isfinite(x) || !std::isfinite(y)) fail("value out of range", k);
    char expected[2 * rec2csv::number_text_size + 2];
    std::size_t length = rec2csv::format_scientific_exact(x, expected);
    expected[length++] = ',';
    length += rec2csv::format_scientific_exact(y, expected + length);
    expected[length++] = '\n';
    if (csv.compare(at, length, expected, length) != 0) fail("line text", k);
    at += length;
  }
  if (at != csv.size()) fail("bytes after the last line", text.lines);

  const int digits = 2 + (size == 0 ? 0 : data[0] % 16);
  static rec2csv::csv_cache unused;
  static rec2csv::csv_text wide;
  rec2csv::build_csv(values, samples, digits, unused, wide);
  if (wide.lines != text.lines) fail("lines with other digits", wide.lines);
  at = 0;
  for (std::size_t k = 0; k < wide.lines; ++k) {
    char expected[rec2csv::wide_csv_line_size];
    std::size_t length = rec2csv::format_scientific_digits(
        rec2csv::scale_x(values, k), digits, expected);
    expected[length++] = ',';
    length += rec2csv::format_scientific_digits(
        rec2csv::scale_y(values, samples[k]), digits, expected + length);
    expected[length++] = '\n';
    if (at + length > wide.length ||
        std::memcmp(wide.bytes + at, expected, length) != 0) {
      fail("line text with other digits", k);
    }
    at += length;
  }
  if (at != wide.length) fail("bytes after the last line", wide.lines);
  if (text.lines < rec2csv::sample_count) {
    const std::size_t k = text.lines;
    if (std::isfinite(rec2csv::scale_y(values, samples[k])) &&
        std::isfinite(rec2csv::scale_x(values, k))) {
      fail("stopped at a finite sample", k);
    }
  }
  return 0;
}
