// A record: a header of text and a block of 512 eight-bit sample codes,
// each code one line of the CSV file and one point of the picture.
#pragma once

#include <cstddef>

namespace rec2csv {

constexpr std::size_t sample_count = 512;
// The code that stands for zero; every code is centred by subtracting it.
constexpr int sample_zero = 128;

// The size of a table indexed by code, which is 0 to 255.
constexpr std::size_t code_table_size = 256;

using sample_block = unsigned char[sample_count];

}  // namespace rec2csv
