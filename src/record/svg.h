// The picture of a record: an SVG document of its (x, y) points as one line,
// with axes ticked at round values and the header's free text as title. It
// is computed with the basic operations of double arithmetic alone, which
// every platform rounds alike, so its bytes are the same everywhere.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "record/axis.h"
#include "record/header.h"
#include "record/record.h"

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

}  // namespace rec2csv
