#include "scale.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdint>
#include <limits>

#include "uint128.h"

namespace rec2csv {

namespace {

// |value| = significand * 2^exponent, with the significand below 2^53.
struct magnitude {
  bool negative;
  std::uint64_t significand;
  int exponent;
};

magnitude magnitude_of(double value) {
  const auto bits = std::bit_cast<std::uint64_t>(value);
  const bool negative = bits >> 63 != 0;
  const auto biased = static_cast<int>(bits >> 52 & 0x7ff);
  const std::uint64_t fraction = bits & ((std::uint64_t{1} << 52) - 1);
  if (biased == 0) return {negative, fraction, -1074};
  return {negative, fraction | std::uint64_t{1} << 52, biased - 1075};
}

int top_bit(std::uint64_t significand, int exponent) {
  return exponent + 63 - std::countl_zero(significand);
}

// m / 2^drop rounded to an integer, to nearest with ties to even; drop from
// 1 to 127.
uint128 round_off(uint128 m, int drop) {
  const uint128 kept = m >> drop;
  const uint128 rest = low_bits(m, drop);
  const uint128 half = widen(1) << (drop - 1);
  const bool up = half < rest || (rest == half && (kept.low & 1) != 0);
  return up ? kept + widen(1) : kept;
}

double signed_zero(bool negative) { return negative ? -0.0 : 0.0; }

double with_sign(bool negative, std::uint64_t bits) {
  return std::bit_cast<double>(bits | static_cast<std::uint64_t>(negative)
                                          << 63);
}

// m * 2^e, m non-zero, rounded to double.
double to_double(bool negative, std::uint64_t m, int e) {
  const int zeros = std::countl_zero(m);
  const int top = e + 63 - zeros;
  // The usual case, a normal double: with the top bit moved to bit 63, the
  // double keeps bits 63 to 11, and its exponent field is top + 1023.
  if (top >= -1022 && top <= 1023) {
    const std::uint64_t normal = m << zeros;
    const std::uint64_t kept = normal >> 11;
    const std::uint64_t rest = normal & 0x7ff;
    const std::uint64_t up = (rest > 0x400) | ((rest == 0x400) & kept);
    // Adding the significand with its leading bit to the exponent field less
    // one carries a rounding up to 2^53 into the next binade, and one past
    // the largest double into the pattern of infinity.
    const std::uint64_t bits =
        (static_cast<std::uint64_t>(top + 1022) << 52) + kept + up;
    return with_sign(negative,
                     std::min(bits, std::uint64_t{0x7ff0000000000000}));
  }
  const double infinity = std::numeric_limits<double>::infinity();
  if (top > 1023) return negative ? -infinity : infinity;
  // The weight of the last bit a double keeps: 52 bits below the top, or
  // that of the smallest subnormal.
  const int last = std::max(top - 52, -1074);
  std::uint64_t kept = 0;
  if (last <= e) {
    kept = m << (e - last);
  } else if (last - e < 65) {
    kept = round_off(widen(m), last - e).low;
  }  // else m * 2^e < 2^(last - 1), below half the last unit: zero.
  if (kept == 0) return signed_zero(negative);
  // kept lies in [2^52, 2^53] for a normal result and below 2^52 for a
  // subnormal one, so adding it to the exponent field carries a rounding up
  // to 2^53 into the next binade, and one past the largest double into the
  // pattern of infinity.
  const std::uint64_t bits =
      (static_cast<std::uint64_t>(last + 1074) << 52) + kept;
  if (bits >= 0x7ff0000000000000) return negative ? -infinity : infinity;
  return std::bit_cast<double>(bits | static_cast<std::uint64_t>(negative)
                                          << 63);
}

// m * 2^e, m non-zero, rounded to a 64-bit significand: returned with its
// top bit at bit 63, and `top`, floor(log2) of the rounded value. Above 64
// bits, with the top bit moved to bit 127, the significand is the high half
// rounded by the low one; a rounding up to 2^64 wraps to zero and stands for
// 2^63 one binade up.
std::uint64_t round_to_64(uint128 m, int e, int& top) {
  const int length = bit_length(m);
  top = e + length - 1;
  if (length <= 64) return m.low << (64 - length);
  const uint128 normal = m << (128 - length);
  constexpr std::uint64_t half = std::uint64_t{1} << 63;
  const std::uint64_t rounded =
      normal.high +
      ((normal.low > half) | ((normal.low == half) & normal.high & 1));
  if (rounded != 0) return rounded;
  ++top;
  return half;
}

// m * 2^e, m non-zero, rounded to a 64-bit significand and then to double.
double round_twice(bool negative, uint128 m, int e) {
  int top = 0;
  const std::uint64_t rounded = round_to_64(m, e, top);
  return to_double(negative, rounded, top - 63);
}

// +-p +- q, exact: its magnitude, and in `negative` its sign; terms that
// cancel give +0.
uint128 signed_sum(bool p_negative, uint128 p, bool q_negative, uint128 q,
                   bool& negative) {
  negative = p_negative;
  if (p_negative == q_negative) return p + q;
  if (q < p) return p - q;
  negative = q_negative && !(p == q);
  return q - p;
}

// (+-p +- q) * 2^low, the sum exact in 128 bits, rounded twice. Terms that
// cancel give +0.
double round_sum(bool p_negative, uint128 p, bool q_negative, uint128 q,
                 int low) {
  bool negative = false;
  const uint128 sum = signed_sum(p_negative, p, q_negative, q, negative);
  if (sum == widen(0)) return 0.0;
  return round_twice(negative, sum, low);
}

// |n| times the wide a term, exact in 128 bits.
uint128 wide_product(const scaling& terms, int n) {
  const auto count = static_cast<std::uint64_t>(n < 0 ? -n : n);
  return multiply(terms.wide_a.low, count) +
         uint128{terms.wide_a.high * count, 0};
}

// scale() for any terms, in 128 bits where it must be.
double scale_exactly(int n, double a, double b) {
  // The product of a finite a is finite however large, so only a
  // non-finite a makes it non-finite.
  if (!std::isfinite(a)) return static_cast<double>(n) * a + b;
  if (!std::isfinite(b)) return b;
  const magnitude ma = magnitude_of(a);
  const magnitude mb = magnitude_of(b);
  // |n| <= 2^9 and the significand is below 2^53, so the product is exact
  // and below 2^62.
  const auto count = static_cast<std::uint64_t>(n < 0 ? -n : n);
  const std::uint64_t product = count * ma.significand;
  const bool product_negative = (n < 0) != ma.negative;

  if (product == 0 && mb.significand == 0) {
    return signed_zero(product_negative && mb.negative);
  }
  if (product == 0) return b;
  // A product of at most 62 bits is its own 64-bit rounding.
  if (mb.significand == 0)
    return to_double(product_negative, product, ma.exponent);

  // A term whose top bit lies 66 or more below the other's is less than half
  // the 64-bit spacing next to the other, which has at most 62 bits and so
  // lies on that grid: the first rounding gives the larger term back.
  const int top_product = top_bit(product, ma.exponent);
  const int top_b = top_bit(mb.significand, mb.exponent);
  if (top_b <= top_product - 66) {
    return to_double(product_negative, product, ma.exponent);
  }
  if (top_product <= top_b - 66) return b;

  // Otherwise the sum is exact in 128 bits above the lower last bit: the
  // smaller term's top bit lies at most 65 below the larger one's, k, and
  // its last bit at most 61 below that, so k is at most 126 bits above the
  // lowest last bit, and the sum stays below 2^(k + 2).
  const int low = std::min(ma.exponent, mb.exponent);
  return round_sum(product_negative, widen(product) << (ma.exponent - low),
                   mb.negative, widen(mb.significand) << (mb.exponent - low),
                   low);
}

// A magnitude with the trailing zeros of its significand dropped, so that a
// short significand aligns within fewer bits; a zero takes the exponent
// `zero_exponent`, where it costs no shift.
magnitude trimmed(double value, int zero_exponent) {
  const magnitude m = magnitude_of(value);
  if (m.significand == 0) return {m.negative, 0, zero_exponent};
  const int zeros = std::countr_zero(m.significand);
  return {m.negative, m.significand >> zeros, m.exponent + zeros};
}

}  // namespace

scaling prepare_scaling(double a, double b) {
  scaling terms{a, b, false, 0, 0, 0, false, false, false, {}, {}};
  if (!std::isfinite(a) || !std::isfinite(b)) return terms;
  const magnitude mb = trimmed(b, magnitude_of(a).exponent);
  const magnitude ma = trimmed(a, mb.exponent);
  const int low = std::min(ma.exponent, mb.exponent);
  const int a_shift = ma.exponent - low;
  const int b_shift = mb.exponent - low;
  // With a below 2^53 and |n| <= 2^9, n * a is below 2^62, as b must be.
  const int a_bits = 64 - std::countl_zero(ma.significand) + a_shift;
  const int b_bits = 64 - std::countl_zero(mb.significand) + b_shift;
  terms.aligned_exponent = low;
  // |n| * a below 2^126 and b below 2^126 keep the sum below 2^127.
  if (a_bits <= 116 && b_bits <= 126) {
    terms.wide = true;
    terms.wide_a_negative = ma.negative;
    terms.wide_b_negative = mb.negative;
    terms.wide_a = widen(ma.significand) << a_shift;
    terms.wide_b = widen(mb.significand) << b_shift;
  }
  if (a_bits > 53 || b_bits > 62) return terms;
  // A non-zero sum lies in [2^low, 2^(low + 63)), and rounds at most to
  // 2^(low + 63).
  if (low < -1022 || low + 63 > 1023) return terms;
  const auto a_value = static_cast<std::int64_t>(ma.significand << a_shift);
  const auto b_value = static_cast<std::int64_t>(mb.significand << b_shift);
  terms.aligned = true;
  terms.aligned_a = ma.negative ? -a_value : a_value;
  terms.aligned_b = mb.negative ? -b_value : b_value;
  return terms;
}

double scale(const scaling& terms, int n) {
  if (terms.aligned) {
    // Both terms below 2^62, so the sum is exact and below 2^63. A zero sum
    // takes its sign from the terms, which the exact path knows.
    const std::int64_t sum = n * terms.aligned_a + terms.aligned_b;
    if (sum != 0) {
      const bool negative = sum < 0;
      const auto magnitude = static_cast<std::uint64_t>(negative ? -sum : sum);
      return to_double(negative, magnitude, terms.aligned_exponent);
    }
  }
  if (terms.wide && n != 0) {
    const uint128 product = wide_product(terms, n);
    if (!(product == widen(0) && terms.wide_b == widen(0))) {
      return round_sum((n < 0) != terms.wide_a_negative, product,
                       terms.wide_b_negative, terms.wide_b,
                       terms.aligned_exponent);
    }
  }
  return scale_exactly(n, terms.a, terms.b);
}

double scale(int n, double a, double b) { return scale_exactly(n, a, b); }

namespace {

bool binary_of(double result, binary_value& value) {
  if (!std::isfinite(result)) return false;
  const magnitude m = magnitude_of(result);
  if (m.significand == 0) {
    value = {0, 0, m.negative};
    return true;
  }
  const int zeros = std::countl_zero(m.significand);
  value = {m.significand << zeros, m.exponent + 63 - zeros, m.negative};
  return true;
}

// The wide terms' sum for n, rounded twice and kept apart, where it is a
// normal double; false where the exact path must decide (a zero sum, whose
// sign the terms decide, or a result out of the normal range).
bool scale_wide(const scaling& terms, int n, binary_value& value) {
  bool negative = false;
  const uint128 sum =
      signed_sum((n < 0) != terms.wide_a_negative, wide_product(terms, n),
                 terms.wide_b_negative, terms.wide_b, negative);
  if (sum == widen(0)) return false;
  int top = 0;
  const std::uint64_t m = round_to_64(sum, terms.aligned_exponent, top);
  // The second, to 53 bits, as scale_binary() rounds.
  const std::uint64_t kept = m >> 11;
  const std::uint64_t rest = m & 0x7ff;
  const std::uint64_t rounded =
      kept + ((rest > 0x400) | ((rest == 0x400) & kept & 1));
  const int carry = static_cast<int>(rounded >> 53);
  top += carry;
  if (top < -1022 || top > 1023) return false;
  value = {rounded << (11 - carry), top, negative};
  return true;
}

}  // namespace

bool scale_binary_exactly(const scaling& terms, int n, binary_value& value) {
  if (terms.aligned) {
    // The aligned sum is zero: negative only when both terms are zeros of
    // negative sign; a cancellation of non-zero terms is +0.
    const bool zeros = terms.aligned_b == 0 && n * terms.aligned_a == 0;
    const bool product_negative = (n < 0) != std::signbit(terms.a);
    value = {0, 0, zeros && product_negative && std::signbit(terms.b)};
    return true;
  }
  if (terms.wide && scale_wide(terms, n, value)) return true;
  return binary_of(scale(terms, n), value);
}

}  // namespace rec2csv
