// The mark a CSV file keeps of what made its bytes: a fingerprint of this
// version, the digits, the record's scaling values and codes, the number of
// lines and the bytes themselves, so that a rerun proves a file unchanged
// without making its text.
#pragma once

#include <cstddef>
#include <string_view>

#include "os/output_text.h"
#include "record/header.h"
#include "record/record.h"

namespace rec2csv {

// Writes to `value` the mark of the CSV text `contents` of `lines` lines,
// made by this version from `values` and `samples` with `digits` digits;
// gives its length, 0 where the build has no identity (build_identity()),
// which makes no mark.
// Example: csv_mark(values, samples, 4, 512, text, value) -> 18, and the
// same again for the same arguments.
std::size_t csv_mark(const header_values& values, const sample_block& samples,
                     int digits, std::size_t lines, std::string_view contents,
                     char (&value)[mark_room]);

// Whether `mark` is the mark of the CSV text `contents` made by this version
// from `values` and `samples` with `digits` digits; `lines` is then the
// number of lines the text holds. A text edited by hand, made with other
// digits or from other values or codes, or by another version, fails.
// Example: with `mark` as csv_mark(values, samples, 4, 512, text, value)
// wrote it, csv_mark_holds(values, samples, 4, text, mark, lines) -> true
// with lines 512; with 6 digits, or one byte of `text` changed -> false.
[[nodiscard]] bool csv_mark_holds(const header_values& values,
                                  const sample_block& samples, int digits,
                                  std::string_view contents,
                                  std::string_view mark, std::size_t& lines);

}  // namespace rec2csv
