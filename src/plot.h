// The picture of a record: an SVG document of its (x, y) points as one line,
// with axes ticked at round values and the header's free text as title. It
// is computed with the basic operations of double arithmetic alone, which
// every platform rounds alike, so its bytes are the same everywhere.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "csv.h"
#include "header.h"

namespace rec2csv {

constexpr int svg_width = 800;
constexpr int svg_height = 450;

// Replaces `svg` with the picture of the first `lines` samples of a record;
// fewer than sample_count means the conversion stopped at a value beyond the
// double range, which the picture marks. The line spans the plot area's
// width and nine tenths of its height (see plan_axis()); x or y values that
// are all equal, or a few units of their last bit apart, are drawn at its
// centre. Every axis has at least two ticks with different labels, and
// every coordinate lies inside the picture.
// Example: the example record with 512 lines -> one polyline of 512 points,
// titled "RUN1 example record".
void build_svg(const header_values& values, const sample_block& samples,
               std::size_t lines, const header_texts& texts, std::string& svg);

// Appends `text` as XML character data: valid UTF-8 is kept, every byte that
// is not part of it becomes U+FFFD, and so does every control but tab (NUL
// to U+001F, DEL and U+0080 to U+009F, one U+FFFD each) and each byte of a
// character XML does not allow; & < > " ' are escaped.
// Example: "a<b\xff\x7f" -> "a&lt;b\xef\xbf\xbd\xef\xbf\xbd".
void append_xml_text(std::string_view text, std::string& out);

// An axis of the picture: its ends, and `count` ticks, tick k at
// (first + k * stride) * 10^power, labelled (first + k * stride - offset)
// * 10^(power - factor), with the offset and factor written once.
struct axis_ticks {
  double low;
  double high;
  std::int64_t first;
  std::int64_t stride;  // 1, 2 or 5
  int count;            // 2 to 12, at rising values
  int power;
  double unit;          // 10^power, the nearest double
  std::int64_t offset;  // in units of 10^power
  int factor;           // a multiple of 3
};

// The axis over values from `low` to `high` (low <= high, finite). Values
// further apart than a few units of their last bit span it whole, or with
// `margin` nine tenths of it, the rest left equally at both ends; values
// closer than that stand at its centre. Its ticks, about five, lie at round
// values with labels of as many digits as they need to differ; where the
// span is small beside the values, from an offset, and where the step is
// far from 1, in units of a power of ten.
// Examples: 0, 0.000511, false -> six ticks, power -4, labelled "0" to
// "500" in units of 1e-6 (factor -6); 3600, 3600.511, false -> "3600.0" to
// "3600.5"; -0.867, -0.866998978, false -> "0" to "1000" in units of 1e-9
// from the offset -0.867.
[[nodiscard]] axis_ticks plan_axis(double low, double high, bool margin);

// The label of tick k: its digits after the offset, in units of the factor,
// with as many decimals as the ticks' step has.
// Example: for 3600 to 3600.511, tick 1 -> "3600.1".
[[nodiscard]] std::string tick_text(const axis_ticks& axis, int k);

// What stands once at the axis' end: the factor as "×1e-9" and the offset
// as "+3600" or "-0.867", or "" for neither.
// Example: for -0.867 to -0.866998978 -> "×1e-9 -0.867".
[[nodiscard]] std::string axis_note(const axis_ticks& axis);

}  // namespace rec2csv
