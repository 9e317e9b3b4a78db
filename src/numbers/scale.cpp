#include "numbers/scale.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdint>
#include <limits>

#include "numbers/uint128.h"

namespace rec2csv {

namespace {

// |value| = significand * 2^last, with the significand below 2^53.
struct magnitude {
  bool negative;
  std::uint64_t significand;
  int last;
};

magnitude magnitude_of(double value) {
  const auto bits = std::bit_cast<std::uint64_t>(value);
  const bool negative = bits >> 63 != 0;
  const auto biased = static_cast<int>(bits >> 52 & 0x7ff);
  const std::uint64_t fraction = bits & ((std::uint64_t{1} << 52) - 1);
  if (biased == 0) return {negative, fraction, -1074};
  return {negative, fraction | std::uint64_t{1} << 52, biased - 1075};
}

int exponent_of(std::uint64_t significand, int last) {
  return last + 63 - std::countl_zero(significand);
}

// The exact value n * a + b before its rounding: |v| = magnitude * 2^last,
// with the sign of v, or of the zero it is.
struct exact_value {
  bool negative;
  uint128 magnitude;
  int last;
};

// +-p +- q, exact; terms that cancel give +0.
exact_value signed_sum(bool p_negative, uint128 p, bool q_negative, uint128 q,
                       int last) {
  if (p_negative == q_negative) return {p_negative, p + q, last};
  if (q < p) return {p_negative, p - q, last};
  return {q_negative && !(p == q), q - p, last};
}

// n * a + b for finite a and b, from the two doubles alone. Where one term's
// top bit lies 66 or more below the other's, it is less than half the 64-bit
// spacing next to the other, which has at most 62 bits and so lies on that
// grid: the first rounding gives the larger term back, and the larger term
// alone stands for the sum.
exact_value sum_apart(int n, double a, double b) {
  const magnitude ma = magnitude_of(a);
  const magnitude mb = magnitude_of(b);
  // |n| <= 2^9 and the significand is below 2^53, so the product is exact
  // and below 2^62.
  const auto count = static_cast<std::uint64_t>(n < 0 ? -n : n);
  const std::uint64_t product = count * ma.significand;
  const bool product_negative = (n < 0) != ma.negative;
  const exact_value product_alone{product_negative, widen(product), ma.last};
  const exact_value b_alone{mb.negative, widen(mb.significand), mb.last};

  // A zero sum of two zeros is negative only when both are.
  if (product == 0 && mb.significand == 0) {
    return {product_negative && mb.negative, widen(0), 0};
  }
  if (product == 0) return b_alone;
  if (mb.significand == 0) return product_alone;
  const int product_exponent = exponent_of(product, ma.last);
  const int b_exponent = exponent_of(mb.significand, mb.last);
  if (b_exponent <= product_exponent - 66) return product_alone;
  if (product_exponent <= b_exponent - 66) return b_alone;

  // Otherwise the sum is exact in 128 bits above the lower last bit: the
  // smaller term's top bit lies at most 65 below the larger one's, k, and
  // its last bit at most 61 below that, so k is at most 126 bits above the
  // lowest last bit, and the sum stays below 2^(k + 2).
  const int last = std::min(ma.last, mb.last);
  return signed_sum(product_negative, widen(product) << (ma.last - last),
                    mb.negative, widen(mb.significand) << (mb.last - last),
                    last);
}

// n * a + b in 128-bit two's complement, exact for the 128-bit tier.
exact_value sum_in_128_bits(const scaling& terms, int n) {
  const auto count = static_cast<std::uint64_t>(n < 0 ? -n : n);
  const uint128 product = terms.a_term * count;
  const uint128 sum = (n < 0 ? -product : product) + terms.b_term;
  const bool negative = sum.high >> 63 != 0;
  return {negative, negative ? -sum : sum, terms.last};
}

// The exact value of any tier. A zero sum of aligned terms is +0 from a
// cancellation, and from two zeros negative only when both are.
exact_value exact_sum(const scaling& terms, int n) {
  exact_value v{};
  if (terms.tier == scaling_tier::in_64_bits) {
    const std::int64_t sum = n * static_cast<std::int64_t>(terms.a_term.low) +
                             static_cast<std::int64_t>(terms.b_term.low);
    const auto magnitude = static_cast<std::uint64_t>(sum < 0 ? -sum : sum);
    v = {sum < 0, widen(magnitude), terms.last};
  } else if (terms.tier == scaling_tier::in_128_bits) {
    v = sum_in_128_bits(terms, n);
  }
  if (terms.tier == scaling_tier::apart) return sum_apart(n, terms.a, terms.b);
  if (v.magnitude == widen(0)) {
    const bool product_negative = (n < 0) != std::signbit(terms.a);
    v.negative = (n == 0 || terms.a == 0.0) && terms.b == 0.0 &&
                 product_negative && std::signbit(terms.b);
  }
  return v;
}

// scale_binary() of an exact value.
bool rounded(const exact_value& v, binary_value& value) {
  if (v.magnitude == widen(0)) {
    value = {0, 0, v.negative};
    return true;
  }
  return round_twice(v.negative, v.magnitude, v.last, value);
}

// A finite value, or an infinity of the value's sign where it overflowed.
double double_or_infinity(bool finite, const binary_value& value) {
  if (finite) return double_of(value);
  const double infinity = std::numeric_limits<double>::infinity();
  return value.negative ? -infinity : infinity;
}

// The product of a finite a is finite however large, so only a non-finite a
// makes it non-finite, and then double arithmetic gives the result.
double not_finite(int n, double a, double b) {
  if (!std::isfinite(a)) return static_cast<double>(n) * a + b;
  return b;
}

bool finite(double a, double b) { return std::isfinite(a) && std::isfinite(b); }

// A magnitude with the trailing zeros of its significand dropped, so that a
// short significand aligns within fewer bits; a zero takes `zero_last`,
// where it costs no shift.
magnitude trimmed(double value, int zero_last) {
  const magnitude m = magnitude_of(value);
  if (m.significand == 0) return {m.negative, 0, zero_last};
  const int zeros = std::countr_zero(m.significand);
  return {m.negative, m.significand >> zeros, m.last + zeros};
}

// A magnitude as a 128-bit two's-complement integer.
uint128 signed_term(const magnitude& m, int shift) {
  const uint128 term = widen(m.significand) << shift;
  return m.negative ? -term : term;
}

// scale_binary_general() of every tier from its exact sum; out of line, so
// that the frame it needs is not set up for the sums of the 128-bit tier
// that are taken before it.
[[gnu::noinline]] bool from_exact_sum(const scaling& terms, int n,
                                      binary_value& value) {
  if (terms.tier == scaling_tier::apart && !finite(terms.a, terms.b)) {
    return false;
  }
  return rounded(exact_sum(terms, n), value);
}

}  // namespace

scaling prepare_scaling(double a, double b) {
  scaling terms{a, b, scaling_tier::apart, false, 0, {}, {}};
  if (!finite(a, b)) return terms;
  const magnitude mb = trimmed(b, magnitude_of(a).last);
  const magnitude ma = trimmed(a, mb.last);
  const int last = std::min(ma.last, mb.last);
  const int a_shift = ma.last - last;
  const int b_shift = mb.last - last;
  const int a_bits = 64 - std::countl_zero(ma.significand) + a_shift;
  const int b_bits = 64 - std::countl_zero(mb.significand) + b_shift;
  // |n| <= 2^9, so n * a stays below 2^(a_bits + 9).
  if (a_bits <= 53 && b_bits <= 62) {
    terms.tier = scaling_tier::in_64_bits;
  } else if (a_bits <= 116 && b_bits <= 126) {
    terms.tier = scaling_tier::in_128_bits;
  } else {
    return terms;
  }
  terms.narrow_128 = terms.tier == scaling_tier::in_128_bits && a_bits <= 53;
  terms.last = last;
  terms.a_term = signed_term(ma, a_shift);
  terms.b_term = signed_term(mb, b_shift);
  return terms;
}

bool scale_binary_general(const scaling& terms, int n, binary_value& value) {
  // A time origin of seconds beside a step of microseconds, or an offset of
  // volts beside a scale of millivolts, aligns only in 128 bits. Where the
  // product is exact in 64 bits, its sign extended meets b_term.
  if (terms.narrow_128) {
    const std::uint64_t product =
        static_cast<std::uint64_t>(n) * terms.a_term.low;
    const uint128 sum = uint128{0 - (product >> 63), product} + terms.b_term;
    const bool negative = sum.high >> 63 != 0;
    const uint128 magnitude = negative ? -sum : sum;
    if (!(magnitude == widen(0))) {
      return round_twice(negative, magnitude, terms.last, value);
    }
  } else if (terms.tier == scaling_tier::in_128_bits) {
    const exact_value v = sum_in_128_bits(terms, n);
    if (!(v.magnitude == widen(0))) {
      return round_twice(v.negative, v.magnitude, v.last, value);
    }
  }
  return from_exact_sum(terms, n, value);
}

double scale(const scaling& terms, int n) {
  // Only terms apart can be non-finite.
  if (terms.tier == scaling_tier::apart) return scale(n, terms.a, terms.b);
  binary_value value{};
  return double_or_infinity(scale_binary(terms, n, value), value);
}

double scale(int n, double a, double b) {
  if (!finite(a, b)) return not_finite(n, a, b);
  binary_value value{};
  return double_or_infinity(rounded(sum_apart(n, a, b), value), value);
}

}  // namespace rec2csv
