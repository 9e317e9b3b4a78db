#include "record/axis.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>
#include <string>

#include "record/header.h"

namespace rec2csv {

double decimal_value(std::int64_t n, int power) {
  const std::string text = std::to_string(n) + "e" + std::to_string(power);
  return parse_real(text.c_str());
}

namespace {

std::int64_t integer_power_of_ten(int power) {
  std::int64_t value = 1;
  for (int i = 0; i < power; ++i) value *= 10;
  return value;
}

// Floor division, which C++'s division of a negative value is not.
std::int64_t floor_divide(std::int64_t n, std::int64_t d) {
  const std::int64_t q = n / d;
  return q * d > n ? q - 1 : q;
}

// The ends of an axis over the values from `low` to `high`. Values further
// apart than a few units of their last bit span it, with a twentieth of
// their span added at each end when `margin`, where the double range has
// room for it; others, one value to the eye, stand at its centre, a
// sixteenth of its magnitude from each end (or 1 around zero).
// The unit of the last bit of the larger magnitude of `low` and `high`.
double last_bit_of(double low, double high) {
  const double magnitude = std::max(std::fabs(low), std::fabs(high));
  return magnitude - std::nextafter(magnitude, 0.0);
}

void axis_ends(double low, double high, bool margin, axis_ticks& a) {
  const double last_bit = last_bit_of(low, high);
  // Halves keep the span within the double range.
  const double half_span = high / 2 - low / 2;
  if (half_span > 2 * last_bit) {
    a.low = low;
    a.high = high;
    if (margin) {
      const double pad = half_span / 10;
      if (std::isfinite(low - pad)) a.low = low - pad;
      if (std::isfinite(high + pad)) a.high = high + pad;
    }
    return;
  }
  // Halving the least subnormal would give zero.
  const double centre = low + (high - low) / 2;
  const double magnitude = std::max(std::fabs(low), std::fabs(high));
  const double pad =
      magnitude == 0.0
          ? 1.0
          : std::max(magnitude / 16,
                     16 * std::numeric_limits<double>::denorm_min());
  a.low = centre - pad;
  a.high = centre + pad;
  // At the ends of the range the axis keeps its span on one side.
  if (!std::isfinite(a.high)) {
    a.low = centre - 2 * pad;
    a.high = centre;
  }
  if (!std::isfinite(a.low)) {
    a.low = centre;
    a.high = centre + 2 * pad;
  }
}

// The power of ten at or below `rough`, a positive double: roughly first,
// from repeated quotients and products, then exactly, as the tick values
// are, moving down while 10^power is above it and up while 10^(power + 1)
// is not.
int power_at_or_below(double rough) {
  int power = 0;
  double estimate = 1.0;
  for (; power > -400 && estimate > rough; --power) estimate /= 10;
  for (; power < 400 && estimate * 10 <= rough; ++power) estimate *= 10;
  for (int i = 0; i < 4 && decimal_value(1, power) > rough; ++i) --power;
  for (int i = 0; i < 4 && decimal_value(10, power) <= rough; ++i) ++power;
  return power;
}

// The ticks at multiples of a round step, 1, 2 or 5 times a power of ten,
// that divides the axis into about five parts, and at least three units of
// the last bit, so that every tick is a double of its own. False when fewer
// than two fall on it, which happens only where the three units decide the
// step: a step from the fifth of the span is at most 1.34 times it (7.49
// rounded to 10), so at least three of its multiples lie in the span, and
// the nearest doubles of values within it stay within it. A tenth of the
// span would not help there: the three units decide its step as well, and
// it is the same step.
bool place_ticks(axis_ticks& a) {
  const double rough =
      std::max((a.high / 2 - a.low / 2) / 2.5, 3 * last_bit_of(a.low, a.high));
  int power = power_at_or_below(rough);
  double unit = decimal_value(1, power);
  const double ratio = rough / unit;
  std::int64_t stride = ratio < 1.5   ? 1
                        : ratio < 3.5 ? 2
                        : ratio < 7.5 ? 5
                                      : 10;
  if (stride == 10) {
    stride = 1;
    unit = decimal_value(1, ++power);
  }
  if (!(unit > 0.0) || !std::isfinite(unit)) return false;
  // The axis' low end in units, scaled by two powers of ten that are
  // normal doubles, since a subnormal unit holds few significant bits.
  const int half = -power / 2;
  const double in_units =
      a.low * decimal_value(1, half) * decimal_value(1, -power - half);
  const double first_units = std::ceil(in_units / static_cast<double>(stride));
  if (!(std::fabs(first_units) < 1e17)) return false;
  std::int64_t first = static_cast<std::int64_t>(first_units) * stride;
  // The quotient may be a few steps off either way; the ticks' values
  // decide.
  for (int i = 0; i < 64 && decimal_value(first, power) < a.low; ++i) {
    first += stride;
  }
  for (int i = 0; i < 64 && decimal_value(first - stride, power) >= a.low;
       ++i) {
    first -= stride;
  }
  if (decimal_value(first, power) < a.low) return false;
  int count = 0;
  while (count < 12 && decimal_value(first + count * stride, power) <= a.high) {
    ++count;
  }
  a.first = first;
  a.stride = stride;
  a.count = count;
  a.power = power;
  a.unit = unit;
  return count >= 2;
}

// Labels of up to five significant digits show the ticks as they are. Ticks
// that would need more, as on a span small beside its values, are labelled
// from an offset, a round number below the first tick with as many zeros
// as the ticks' spread has digits, so that the labels count up from it. A
// step far below or above 1 makes the labels multiples of a power of ten
// (a multiple of 3) written once at the axis' end.
void choose_labels(axis_ticks& a) {
  const std::int64_t last = a.first + (a.count - 1) * a.stride;
  const std::int64_t largest =
      std::max(a.first < 0 ? -a.first : a.first, last < 0 ? -last : last);
  a.offset = 0;
  if (largest >= 100000) {
    int digits = 1;
    while (integer_power_of_ten(digits) <= last - a.first) ++digits;
    const std::int64_t round = integer_power_of_ten(digits);
    a.offset = floor_divide(a.first, round) * round;
  }
  a.factor = 0;
  if (a.power < -3 || a.power > 4) {
    a.factor = static_cast<int>(floor_divide(a.power, 3)) * 3;
  }
}

// The decimal text of n * 10^power, with `decimals` digits after the point
// (trailing zeros kept) where power is negative.
std::string decimal_text(std::int64_t n, int power) {
  std::string digits = std::to_string(n < 0 ? -static_cast<std::uint64_t>(n)
                                            : static_cast<std::uint64_t>(n));
  std::string text = n < 0 ? "-" : "";
  if (power >= 0) {
    text += digits;
    if (n != 0) text.append(static_cast<std::size_t>(power), '0');
    return text;
  }
  const auto decimals = static_cast<std::size_t>(-power);
  if (digits.size() <= decimals) {
    digits.insert(0, decimals + 1 - digits.size(), '0');
  }
  text.append(digits, 0, digits.size() - decimals);
  text += '.';
  text.append(digits, digits.size() - decimals);
  return text;
}

// The short text of n * 10^power: its significant digits, in plain
// decimals from 0.0001 to 999999 and in the form 1.5e-7 beyond.
std::string short_text(std::int64_t n, int power) {
  if (n == 0) return "0";
  std::uint64_t magnitude =
      n < 0 ? -static_cast<std::uint64_t>(n) : static_cast<std::uint64_t>(n);
  while (magnitude % 10 == 0) {
    magnitude /= 10;
    ++power;
  }
  const std::string digits = std::to_string(magnitude);
  const int exponent = power + static_cast<int>(digits.size()) - 1;
  const auto signed_magnitude = static_cast<std::int64_t>(magnitude);
  if (exponent >= -4 && exponent <= 6) {
    return decimal_text(n < 0 ? -signed_magnitude : signed_magnitude, power);
  }
  std::string text = n < 0 ? "-" : "";
  text += digits[0];
  if (digits.size() > 1) {
    text += '.';
    text.append(digits, 1);
  }
  text += 'e';
  text += std::to_string(exponent);
  return text;
}

}  // namespace

axis_ticks plan_axis(double low, double high, bool margin) {
  axis_ticks a{};
  axis_ends(low, high, margin, a);
  // Values only a few units of their last bit apart may leave room for one
  // tick alone; the axis is then widened by a step at each end, where the
  // range has room.
  for (int round = 0; round < 4; ++round) {
    if (place_ticks(a)) break;
    const double step = 4 * last_bit_of(a.low, a.high);
    if (std::isfinite(a.low - step)) a.low -= step;
    if (std::isfinite(a.high + step)) a.high += step;
  }
  choose_labels(a);
  return a;
}

std::string tick_text(const axis_ticks& a, int k) {
  const std::int64_t n = a.first + k * a.stride - a.offset;
  if (a.factor == 0) return decimal_text(n, a.power);
  return decimal_text(n * integer_power_of_ten(a.power - a.factor), 0);
}

std::string axis_note(const axis_ticks& a) {
  std::string note;
  if (a.factor != 0) {
    note +=
        "\xc3\x97"
        "1e";  // U+00D7, the multiplication sign
    note += std::to_string(a.factor);
  }
  if (a.offset != 0) {
    if (!note.empty()) note += ' ';
    if (a.offset > 0) note += '+';
    note += short_text(a.offset, a.power);
  }
  return note;
}

}  // namespace rec2csv
