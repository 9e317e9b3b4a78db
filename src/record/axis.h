// The axes of a record's picture: where each starts and ends, where its
// ticks stand and how they are labelled, in decimal arithmetic that every
// platform rounds alike.
#pragma once

#include <cstdint>
#include <string>

namespace rec2csv {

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

// The double nearest n * 10^power, read from its decimal text as a header
// number is: correctly rounded, so the same on every platform, and never
// the same for two ticks more than a unit of the last bit apart.
// Example: decimal_value(5, -1) -> 0.5.
[[nodiscard]] double decimal_value(std::int64_t n, int power);

}  // namespace rec2csv
