// The exact scaling: a table of the cases where the two roundings, the
// cancellation and the ends of the double range decide, a committed table of
// hard cases checked on every target, and on x86 a property test against the
// x87 unit, whose 64-bit significand defines the rounding.
#include "numbers/scale.h"

#include <gtest/gtest.h>

#include <bit>
#include <cfloat>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <limits>
#include <map>
#include <memory>
#include <random>
#include <set>
#include <sstream>
#include <string>
#include <vector>

namespace rec2csv {
namespace {

#if (defined(__x86_64__) || defined(__i386__)) && LDBL_MANT_DIG == 64
// The x87 unit rounds the sum to its 64-bit significand and the store to
// double rounds again: the reference the integer path is held to.
constexpr bool have_oracle = true;
double oracle(int n, double a, double b) {
  const long double product = static_cast<long double>(n) * a;
  return static_cast<double>(product + b);
}
#else
constexpr bool have_oracle = false;
double oracle(int, double, double) { return 0.0; }
#endif

std::uint64_t bits_of(double v) { return std::bit_cast<std::uint64_t>(v); }

bool same(double a, double b) {
  return (std::isnan(a) && std::isnan(b)) || bits_of(a) == bits_of(b);
}

// The double a binary_value describes, computed here with ldexp, apart
// from the library's packing.
double ldexp_of(const binary_value& value) {
  const double magnitude =
      std::ldexp(static_cast<double>(value.significand), value.exponent - 63);
  return value.negative ? -magnitude : magnitude;
}

// The result of every entry point, or not-a-number with a failure when they
// differ.
double scaled(int n, double a, double b) {
  const double direct = scale(n, a, b);
  const scaling terms = prepare_scaling(a, b);
  const double prepared = scale(terms, n);
  binary_value parts{};
  const bool finite = scale_binary(terms, n, parts);
  const bool parts_agree =
      finite ? same(ldexp_of(parts), direct) : !std::isfinite(direct);
  // The out-of-line part gives the same for every tier and sum.
  binary_value general{};
  const bool general_finite = scale_binary_general(terms, n, general);
  const bool general_agrees =
      general_finite == finite &&
      (!finite || same(ldexp_of(general), ldexp_of(parts)));
  if (same(direct, prepared) && parts_agree && general_agrees) return direct;
  ADD_FAILURE() << std::hexfloat << "scale(" << n << ", " << a << ", " << b
                << ") = " << direct << " but the prepared terms give "
                << prepared << " and apart " << (finite ? "" : "not finite ")
                << ldexp_of(parts);
  return std::numeric_limits<double>::quiet_NaN();
}

struct scale_case {
  const char* name;
  int n;
  double a;
  double b;
  double expected;
};

constexpr double max = DBL_MAX;
constexpr double inf = std::numeric_limits<double>::infinity();
constexpr double nan = std::numeric_limits<double>::quiet_NaN();
// 3 * third_of_tie = 1 + 2^-53 and 5 * fifth_of_tie = 1 + 3 * 2^-53: products
// that are exact ties between two doubles.
constexpr double third_of_tie = 3002399751580331 * 0x1p-53;
constexpr double fifth_of_tie = 1801439850948199 * 0x1p-53;

TEST(Scale, TheCasesThatDecide) {
  // clang-format off
  const scale_case cases[] = {
      {"contract example", -128, 0.02, -0.5, -3.06},
      {"contract example, double rounding", 1, 1.0, 0x1.00008p-53, 1.0},
      {"contract example, prepared terms", 8, 0.5, 1.0, 5.0},
      {"a zero product gives b", 0, 5.0, 2.5, 2.5},
      {"a zero b gives the product rounded once", 3, 0x1.0000000000001p0, 0.0,
       0x1.8000000000002p1},
      // Ties at the 64-bit step go to the even significand.
      {"64-bit tie, down to even", 1, 1.0, 0x1p-64, 1.0},
      {"64-bit tie, up to even", 1, 1.0, 0x1.8p-63, 1.0},
      {"64-bit tie of a negative sum", -1, 1.0, -0x1p-64, -1.0},
      // The first rounding lands on a tie between two doubles, and the
      // second goes to even where one rounding would not.
      {"double rounding down: just above a tie", 1, 1.0, 0x1.00008p-53, 1.0},
      {"double rounding up: just below a tie", 1, 0x1.0000000000001p0,
       0x1.fffp-54, 0x1.0000000000002p0},
      {"double rounding of a negative value", -1, 1.0, -0x1.00008p-53, -1.0},
      // Cancellation.
      {"cancellation to +0", -128, 0.5, 64.0, 0.0},
      {"two negative zeros stay negative", 0, -1.0, -0.0, -0.0},
      {"zeros of mixed sign give +0", 0, 1.0, -0.0, 0.0},
      {"a negative zero b keeps the product", -2, 0.25, -0.0, -0.5},
      {"cancellation to a few bits", 3, 0x1.5555555555555p-2, -1.0, -0x1p-54},
      // b far below the product: its lowest bit decides whether the first
      // rounding sees a tie, until it lies so far below that it cannot.
      {"b exactly at the 64-bit tie", 3, third_of_tie, 0x1p-64, 1.0},
      {"b's last bit lifts it past the tie", 3, third_of_tie,
       0x1.0000000000001p-64, 0x1.0000000000001p0},
      {"negative b exactly at the tie", 5, fifth_of_tie, -0x1p-64,
       0x1.0000000000002p0},
      {"negative b's last bit takes it below", 5, fifth_of_tie,
       -0x1.0000000000001p-64, 0x1.0000000000001p0},
      {"b 66 bits below cannot change it", 3, third_of_tie,
       0x1.fffffffffffffp-66, 1.0},
      {"negative b 66 bits below cannot", 5, fifth_of_tie,
       -0x1.fffffffffffffp-66, 0x1.0000000000002p0},
      {"b far below, near the range's end", 1, 0x1p1000, 0x1p-1074, 0x1p1000},
      {"the product far below b", 511, 0x1p-1074, 1.0, 1.0},
      // Subnormal results, exact since every operand is a multiple of the
      // smallest subnormal.
      {"subnormal sum", 3, 0x1p-1074, 0x1p-1073, 0x0.0000000000005p-1022},
      {"largest subnormal", 1, 0x1p-1022, -0x1p-1074, 0x0.fffffffffffffp-1022},
      {"subnormal product", -128, 0x0.0000000000001p-1022, 0.0, -0x1p-1067},
      {"up to the smallest normal", 1, 0x0.fffffffffffffp-1022, 0x1p-1074,
       0x1p-1022},
      // The end of the double range: from the midpoint between the largest
      // double and 2^1024 on, the value overflows.
      {"midpoint overflows", 1, max, 0x1p970, inf},
      {"rounded up to the midpoint, overflows", 1, max, 0x1.fffffffffffffp969,
       inf},
      {"just below the midpoint", 1, max, 0x1.ff8p969, max},
      {"negative midpoint", -1, max, -0x1p970, -inf},
      {"a product beyond the range brought back", 2, max, -max, max},
      {"overflowing product", -128, 1e307, 0.0, -inf},
      {"overflowing sum", 511, max, max, inf},
      // The 128-bit tier: b more than 2^9 times above a, as a time origin
      // of seconds beside a step of microseconds or an offset of volts
      // beside a scale of millivolts; or a coarse a beside a fine b.
      {"seconds beside a microsecond step", 511, 1e-6, 1.5,
       0x1.80217d2849cb2p+0},
      {"volts beside a millivolt scale", -128, 0.002, -12.34,
       -0x1.93126e978d4fep+3},
      {"a coarse scale beside a fine offset", -3, 0.5, 0.001,
       -0x1.7fbe76c8b4396p+0},
      // b far above the product, whose low bits alone decide the rounding:
      // a 64-bit tie rounded up to even onto a tie between doubles, which
      // goes up again where one rounding would go down; and exact ties.
      {"b far above: a 64-bit tie, then up", 1, 0x1.ffcp1,
       0x1.0000000000001p55, 0x1.0000000000002p55},
      {"b far above: a negative 64-bit tie, then up", -1, 0x1.ffcp1,
       -0x1.0000000000001p55, -0x1.0000000000002p55},
      {"b far above: a tie between doubles, up to even", 512,
       0x1.0000000000001p0, 0x1.0000000000001p10, 0x1.8000000000002p10},
      {"b far above: a tie between doubles, down to even", 512,
       0x1.0000000000001p0, 0x1.0000000000002p10, 0x1.8000000000002p10},
      // Non-finite inputs give non-finite results.
      {"zero times infinity", 0, inf, 1.0, nan},
      {"infinite b", 1, 1.0, inf, inf},
      {"infinities that cancel", -1, inf, inf, nan},
      {"not-a-number", 3, nan, 0.0, nan},
      {"not-a-number b", 0, 1.0, nan, nan},
  };
  // clang-format on
  EXPECT_EQ(prepare_scaling(0.02, -0.5).tier, scaling_tier::in_64_bits);
  EXPECT_TRUE(prepare_scaling(1e-6, 1.5).narrow_128);
  EXPECT_EQ(prepare_scaling(0.5, 0.001).tier, scaling_tier::in_128_bits);
  EXPECT_FALSE(prepare_scaling(0.5, 0.001).narrow_128);
  for (const scale_case& c : cases) {
    SCOPED_TRACE(c.name);
    const double got = scaled(c.n, c.a, c.b);
    EXPECT_TRUE(same(got, c.expected))
        << std::hexfloat << got << " expected " << c.expected;
    if (have_oracle) {
      EXPECT_TRUE(same(oracle(c.n, c.a, c.b), c.expected))
          << std::hexfloat << "x87 gives " << oracle(c.n, c.a, c.b);
    }
  }
}

struct rounding_case {
  const char* name;
  bool negative;
  uint128 magnitude;
  int last;
  bool finite;
  binary_value expected;
};

TEST(Scale, RoundsTwiceToNearestWithTiesToEven) {
  constexpr std::uint64_t top = std::uint64_t{1} << 63;
  // clang-format off
  const rounding_case cases[] = {
      {"contract example", false, widen(5), -1, true,
       {0xa000000000000000, 1, false}},
      {"a tie at 53 bits, down to even", false, widen(top | 0x400), 0, true,
       {top, 63, false}},
      {"a tie at 53 bits, up to even", true, widen(top | 0xc00), 0, true,
       {top | 0x1000, 63, true}},
      {"above the tie", false, widen(top | 0x401), 0, true,
       {top | 0x800, 63, false}},
      {"up to the next binade", false, widen(~std::uint64_t{0}), 0, true,
       {top, 64, false}},
      {"a tie at 64 bits, down to even", false, {1, 1}, 0, true,
       {top, 64, false}},
      {"a tie at 64 bits up to even, onto a tie at 53, up", false,
       {1, 0x17ff}, 0, true, {top | 0x1000, 64, false}},
      {"just above a tie at 53 bits, onto it, then down to even", true,
       {1, 0x801}, 0, true, {top, 64, true}},
      {"64 bits up to the next binade", false, {~std::uint64_t{0}, top}, 0,
       true, {top, 128, false}},
      {"a subnormal is kept", true, widen(3), -1074, true,
       {0xc000000000000000, -1073, true}},
      {"the midpoint overflows", false, widen(~std::uint64_t{0} << 10), 960,
       false, {top, 1024, false}},
      {"just below it does not", false, widen(~std::uint64_t{0} << 11), 960,
       true, {~std::uint64_t{0} << 11, 1023, false}},
  };
  // clang-format on
  for (const rounding_case& c : cases) {
    SCOPED_TRACE(c.name);
    binary_value value{};
    EXPECT_EQ(round_twice(c.negative, c.magnitude, c.last, value), c.finite);
    EXPECT_EQ(value.significand, c.expected.significand);
    EXPECT_EQ(value.exponent, c.expected.exponent);
    EXPECT_EQ(value.negative, c.expected.negative);
  }
}

// The one packing of a binary_value into its double, held to ldexp: the
// contract examples, and every binade with both signs, the subnormals' and
// the edges at 2^-1022 and the largest double included.
TEST(Scale, DoubleOfPacksEveryBinadeExactly) {
  EXPECT_EQ(double_of({0xa000000000000000, 2, false}), 5.0);
  EXPECT_EQ(bits_of(double_of({0x8000000000000000, -1074, true})),
            bits_of(-std::numeric_limits<double>::denorm_min()));
  EXPECT_EQ(bits_of(double_of({0, 0, true})), bits_of(-0.0));
  EXPECT_EQ(bits_of(double_of({0, 0, false})), bits_of(0.0));
  std::mt19937_64 random(20261225);
  constexpr std::uint64_t top = std::uint64_t{1} << 63;
  for (int exponent = -1074; exponent <= 1023; ++exponent) {
    // Below 2^-1022 only the bits at and above 2^-1074 may be set.
    const int kept = exponent >= -1022 ? 53 : exponent + 1075;
    const std::uint64_t lowest = std::uint64_t{1} << (64 - kept);
    for (const std::uint64_t significand :
         {top, ~(lowest - 1), (random() | top) & ~(lowest - 1)}) {
      for (const bool negative : {false, true}) {
        const binary_value value{significand, exponent, negative};
        SCOPED_TRACE(testing::Message() << std::hex << significand << std::dec
                                        << " at " << exponent);
        EXPECT_EQ(bits_of(double_of(value)), bits_of(ldexp_of(value)));
      }
    }
  }
}

// Draws (n, a, b) so as to reach every case of the table above: random
// values over the whole range, b at every distance below and above the
// product, sums placed on and beside the ties of both roundings,
// cancellations, the ends of the range and non-finite values.
struct draw {
  std::mt19937_64 random;

  std::uint64_t bits() { return random(); }
  int below(int limit) {
    return static_cast<int>(random() % static_cast<std::uint64_t>(limit));
  }
  bool coin() { return (random() & 1) != 0; }

  // A significand of 1 to 53 bits whose set bits are few or many.
  std::uint64_t significand() {
    std::uint64_t s = bits() >> 11 | std::uint64_t{1} << 52;
    if (coin()) s &= bits() | bits() << 40 | std::uint64_t{1} << 52;
    return s >> below(53);
  }

  double with_exponent(std::uint64_t s, int e) {
    const double v = std::ldexp(static_cast<double>(s), e);
    return coin() ? -v : v;
  }

  int n() { return coin() ? below(256) - 128 : below(512); }

  struct triple {
    int n;
    double a;
    double b;
  };

  triple next() {
    const int n_value = n();
    const int kind = below(9);
    const int a_exponent = kind == 5   ? -1074 + below(40)
                           : kind == 6 ? 960 + below(12)
                                       : below(2000) - 1000;
    const double a = with_exponent(significand(), a_exponent);
    const int top = std::isfinite(a) && a != 0.0 ? std::ilogb(a) + 9 : 9;
    switch (kind) {
      case 0:  // b anywhere
        return {n_value, a, std::bit_cast<double>(bits())};
      case 1:  // b at every distance from the product
      case 5:
      case 6:
        return {n_value, a,
                with_exponent(significand(), top - below(140) + 10)};
      case 2:  // sums on and beside the ties of both roundings
      case 3:
        return {n_value, a, beside_a_tie(n_value, a)};
      case 7:  // b far above the product, on and beside 64-bit ties
        return far_above(n_value == 0 ? 1 : n_value);
      case 4: {  // cancellation, exact or nearly
        const double product = static_cast<double>(n_value) * a;
        const double b = -product;
        return {n_value, a,
                coin() ? b : std::nextafter(b, coin() ? inf : -inf)};
      }
      default:  // non-finite values now and then
        if (below(4) == 0) return {n_value, coin() ? inf : nan, 1.0};
        return {n_value, a, coin() ? -inf : nan};
    }
  }

  // An (n, a, b) whose b lies 62 to 75 bits above a's last bit, where the
  // 128-bit tier takes a product exact in 64 bits. Half the time b's last
  // bit lies 52 below its top and the product's lowest set bit 64 below it,
  // so that the sum lies on a 64-bit tie, and on a tie between doubles or
  // rounded onto one where the product's bits between fall so.
  triple far_above(int n_value) {
    const std::uint64_t s = significand() | 1;
    const int a_last = below(120) - 60;
    const double a = with_exponent(s, a_last);
    const int top = a_last +
                    std::countr_zero(static_cast<unsigned>(
                        n_value < 0 ? -n_value : n_value)) +
                    64;
    const std::uint64_t c = bits() >> 11 | std::uint64_t{1} << 52;
    if (coin()) return {n_value, a, with_exponent(c, top - 52)};
    return {n_value, a, with_exponent(c >> below(53), top - below(14) - 52)};
  }

  // A b that puts n * a + b on, or one unit of the 64-bit grid or a few
  // bits beside, a tie between two doubles or between two 64-bit values.
  double beside_a_tie(int n_value, double a) {
    const double rough = static_cast<double>(n_value) * a;
    if (rough == 0.0 || !std::isfinite(rough)) return 1.0;
    int e = 0;
    const double fraction = std::frexp(rough, &e);
    // The sum's top bit is 2^(e - 1); a double keeps down to 2^(e - 53) and
    // the 64-bit significand down to 2^(e - 64).
    const double tie53 = std::ldexp(0.5, e - 53);
    const double tie64 = std::ldexp(0.5, e - 64);
    const double offsets[] = {0.0, tie64, -tie64, tie64 / 64, -tie64 / 64};
    const double step = offsets[below(5)] + (coin() ? tie64 * 2 : 0.0);
    // The exact difference between a nearby tie and the product has at most
    // the product's 62 bits below 2^(e - 53); with the offset it is exact in
    // a double.
    const long double product = static_cast<long double>(n_value) * a;
    const long double tie =
        std::ldexp(
            std::floor(std::ldexp(static_cast<long double>(fraction), 53)),
            e - 53) +
        (coin() ? tie53 : 0.0);
    return static_cast<double>(tie - product + step);
  }
};

// Headers as instruments write them, whose sums the 64-bit tier misses
// where b lies far above a: every step of 1, 2, 2.5, 4 and 5 times a power
// of ten beside origins at and far from zero, and every scale beside
// offsets of millivolts to a hundred volts, over the indices and codes of a
// record, the x87 unit agreeing where there is one.
TEST(Scale, OrdinaryHeadersAgreeEverywhere) {
  std::vector<double> steps, scales;
  for (int power = -12; power <= 0; ++power) {
    for (const double mantissa : {1.0, 2.0, 2.5, 4.0, 5.0}) {
      const std::string text =
          std::to_string(mantissa) + "e" + std::to_string(power);
      steps.push_back(std::strtod(text.c_str(), nullptr));
      scales.push_back(std::strtod(text.c_str(), nullptr) / 25);
    }
  }
  const double origins[] = {0.0, -1.234e-4, 1.5, -12.345, 3600.25, 1e6};
  const double offsets[] = {0.0, 0.5, -1.25, 3.7, -12.34, 0.05, 100.0, 0.001};
  long long narrow = 0;
  const auto check = [&](double a, double b, int from, int to) {
    narrow += prepare_scaling(a, b).narrow_128 ? 1 : 0;
    for (int n = from; n < to; ++n) {
      const double got = scaled(n, a, b);
      if (have_oracle) {
        ASSERT_TRUE(same(got, oracle(n, a, b)))
            << std::hexfloat << "scale(" << n << ", " << a << ", " << b
            << ") = " << got << ", x87 gives " << oracle(n, a, b);
      }
    }
  };
  for (const double step : steps) {
    for (const double origin : origins) check(step, origin, 0, 512);
  }
  for (const double scale_value : scales) {
    for (const double offset : offsets) check(scale_value, -offset, -128, 128);
  }
  // Most of these align in 128 bits with a narrow product.
  EXPECT_GT(narrow, 200);
}

std::string hard_cases_path() { return REC2CSV_TEST_DATA "/scaling_cases.txt"; }

// Which kind of hard case a draw is, if any: an x87 result that differs
// from both the plain double expression and a fused multiply-add, or one at
// the ends of the range (subnormal, zero, infinite, not-a-number).
int hard_kind(const draw::triple& t, double want) {
  const double plain = static_cast<double>(t.n) * t.a + t.b;
  const double fused = std::fma(static_cast<double>(t.n), t.a, t.b);
  const int kind = std::fpclassify(want);
  if (kind != FP_NORMAL) return kind;
  return !same(plain, want) && !same(fused, want) ? FP_NORMAL : -1;
}

const char* tier_name(scaling_tier tier) {
  switch (tier) {
    case scaling_tier::in_64_bits:
      return "in_64_bits";
    case scaling_tier::in_128_bits:
      return "in_128_bits";
    case scaling_tier::apart:
      return "apart";
  }
  return "?";
}

// The tier, and for the 128-bit tier whether its product is narrow, as
// the two take different paths.
std::string path_name(double a, double b) {
  const scaling terms = prepare_scaling(a, b);
  return std::string(tier_name(terms.tier)) +
         (terms.narrow_128 ? " narrow" : "");
}

// Where n * a + b lies to the two roundings, as labels joined by commas:
// tie53 (the exact sum halfway between two doubles), tie64 (halfway between
// two 64-bit values), half (not halfway between two doubles, but rounded at
// 64 bits onto such a point), each with _up or _down for the way its rounding
// went; overflow and largest (a 64-bit sum at or beyond the largest double,
// giving infinity or the largest double); or "other". The x87 unit gives the
// 64-bit sum, and the exact error of that sum by Knuth's two-sum, exact in
// its 64-bit long double: meaningful only where the oracle is.
std::string rounding_labels(const draw::triple& t, double want) {
  if (!std::isfinite(t.a) || !std::isfinite(t.b)) return "other";
  using wide = long double;
  const wide p = static_cast<wide>(t.n) * t.a;
  const wide s = p + t.b;
  const wide back = s - p;
  const wide error = (p - (s - back)) + (t.b - back);
  const auto magnitude = [](wide v) { return v < 0 ? -v : v; };
  std::string labels;
  const auto add = [&](const char* label, bool up) {
    if (!labels.empty()) labels += ',';
    labels += label;
    labels += up ? "_up" : "_down";
  };
  // The doubles on either side of s, with 2^1024 beyond the largest.
  const auto as_wide = [](double v) {
    if (!std::isinf(v)) return static_cast<wide>(v);
    const wide beyond = std::ldexp(wide{1}, 1024);
    return v < 0 ? -beyond : beyond;
  };
  const double nearest = static_cast<double>(s);
  if (as_wide(nearest) != s) {
    const double other =
        std::nextafter(nearest, s > as_wide(nearest) ? inf : -inf);
    const bool midpoint = (as_wide(nearest) + as_wide(other)) / 2 == s;
    if (midpoint) {
      add(error == 0 ? "tie53" : "half",
          magnitude(as_wide(want)) > magnitude(s));
    }
  }
  if (error != 0) {
    const wide next = std::nextafter(s, error > 0 ? wide{inf} : wide{-inf});
    if (2 * error == next - s) add("tie64", (error < 0) == (s > 0));
  }
  if (magnitude(s) >= max) {
    if (!labels.empty()) labels += ',';
    labels += std::isinf(want) ? "overflow" : "largest";
  }
  return labels.empty() ? "other" : labels;
}

// How many cases of each kind the table keeps.
int quota(int kind) {
  switch (kind) {
    case FP_NORMAL:
      return 3000;
    case FP_SUBNORMAL:
      return 400;
    case -1:
      return 0;
    default:
      return 100;
  }
}

// A row of the table: n, the bits of a, b and the x87 unit's n * a + b in
// hexadecimal, then the tier prepare_scaling() chose and rounding_labels().
struct hard_case {
  int n;
  std::uint64_t a, b, expected;
  std::string tier, labels;
};

std::vector<hard_case> read_hard_cases() {
  std::ifstream in(hard_cases_path());
  std::vector<hard_case> cases;
  std::string line;
  while (std::getline(in, line)) {
    if (line.empty() || line[0] == '#') continue;
    std::istringstream fields(line);
    hard_case c{};
    fields >> c.n >> std::hex >> c.a >> c.b >> c.expected >> c.tier >> c.labels;
    cases.push_back(c);
  }
  return cases;
}

// Cases at the end of the double range for each tier, which the draws do
// not reach: the largest double, the midpoint above it, and sums rounded
// onto that midpoint at 64 bits; each also with n negated.
std::vector<draw::triple> range_edges() {
  // 3 * third_of_midpoint is the midpoint between the largest double and
  // 2^1024.
  const double third_of_midpoint = 0x15555555555555 * 0x1p970;
  const std::vector<draw::triple> positive = {
      // The 64-bit tier: terms within 62 bits.
      {1, max, 0.0},
      {1, 0x1p969, max},
      {1, 0x1p970, max},
      {3, third_of_midpoint, 0.0},
      {2, max, -max},
      // The 128-bit tier: terms 60 to 70 bits apart.
      {1, max, 0x1p911},
      {1, max, 0x1p959},
      {3, third_of_midpoint, 0x1p911},
      {3, third_of_midpoint, -0x1p911},
      {1, 0x1p911, max},
      // The 128-bit tier with a product exact in 64 bits: b 63 to 76 bits
      // above a's last bit, onto the largest double and, rounded at 64
      // bits, onto the midpoint.
      {511, 0x1p961, max},
      {512, 0x1.fffp960, max},
      // Apart: terms over 126 bits apart.
      {1, max, 0x1p-1000},
      {511, 0x1p-1000, max},
      {3, third_of_midpoint, 0x1p-1000},
      {3, third_of_midpoint, -0x1p-1000},
      {16, 0x1p1020, 0x1p-1000},
  };
  std::vector<draw::triple> edges;
  for (const draw::triple& t : positive) {
    edges.push_back(t);
    edges.push_back({-t.n, t.a, -t.b});
  }
  return edges;
}

// How many cases of each tier, labels and sign the table keeps.
constexpr int labels_quota = 3;

// Writes the table of hard cases (REC2CSV_WRITE_SCALE_CASES): the rows of the
// committed table, rechecked, then hard cases among the draws until each
// kind of hard_kind() and each tier, labels and sign has its quota, then the
// range edges.
struct table_writer {
  std::ofstream out;
  std::map<int, int> kinds;
  std::map<std::string, int> labelled;
  std::set<std::string> written;

  explicit table_writer(const char* path) {
    // The committed rows are read before the file is opened, which may be
    // the committed table itself.
    const std::vector<hard_case> committed = read_hard_cases();
    out.open(path);
    out << "# n, then the bits of a, b and n * a + b as the x87 unit gives "
           "it, in hexadecimal;\n# then the tier prepare_scaling chose and "
           "where the sum lies to the roundings\n";
    for (const hard_case& c : committed) {
      const draw::triple t{c.n, std::bit_cast<double>(c.a),
                           std::bit_cast<double>(c.b)};
      EXPECT_EQ(bits_of(oracle(t.n, t.a, t.b)), c.expected);
      write(t, oracle(t.n, t.a, t.b));
    }
  }

  static std::string key(const draw::triple& t, double want) {
    return path_name(t.a, t.b) + ' ' + rounding_labels(t, want) +
           (std::signbit(want) ? " -" : " +");
  }

  void write(const draw::triple& t, double want) {
    std::ostringstream row;
    row << t.n << std::hex << ' ' << bits_of(t.a) << ' ' << bits_of(t.b) << ' '
        << bits_of(want);
    if (!written.insert(row.str()).second) return;
    ++kinds[hard_kind(t, want)];
    ++labelled[key(t, want)];
    out << row.str() << ' ' << tier_name(prepare_scaling(t.a, t.b).tier) << ' '
        << rounding_labels(t, want) << '\n';
  }

  void offer(const draw::triple& t, double want) {
    const int kind = hard_kind(t, want);
    const bool labelled_case = rounding_labels(t, want) != "other";
    if (kinds[kind] < quota(kind) ||
        (labelled_case && labelled[key(t, want)] < labels_quota)) {
      write(t, want);
    }
  }
};

// REC2CSV_SCALE_VALUES sets the number of draws (a billion takes about three
// minutes); REC2CSV_WRITE_SCALE_CASES=FILE writes the table of hard cases
// anew from the committed one and the first draws.
TEST(Scale, AgreesWithTheX87Unit) {
  if (!have_oracle)
    GTEST_SKIP() << "no x87 unit on this target; the hard "
                    "cases are checked against their table";
  const char* requested = std::getenv("REC2CSV_SCALE_VALUES");
  const long long values = requested ? std::atoll(requested) : 10000000;
  const char* table_path = std::getenv("REC2CSV_WRITE_SCALE_CASES");
  std::unique_ptr<table_writer> table;
  if (table_path) table = std::make_unique<table_writer>(table_path);
  draw d{std::mt19937_64(20261223)};
  long long mismatches = 0;
  for (long long i = 0; i < values && mismatches < 10; ++i) {
    const draw::triple t = d.next();
    const double got = scaled(t.n, t.a, t.b);
    const double want = oracle(t.n, t.a, t.b);
    if (!same(got, want)) {
      ++mismatches;
      ADD_FAILURE() << std::hexfloat << "scale(" << t.n << ", " << t.a << ", "
                    << t.b << ") = " << got << ", x87 gives " << want;
    }
    if (table) table->offer(t, want);
  }
  for (const draw::triple& t : range_edges()) {
    const double want = oracle(t.n, t.a, t.b);
    EXPECT_TRUE(same(scaled(t.n, t.a, t.b), want));
    if (table) table->write(t, want);
  }
}

TEST(Scale, HardCasesGiveTheirRecordedBits) {
  const std::vector<hard_case> cases = read_hard_cases();
  ASSERT_FALSE(cases.empty()) << "no cases in " << hard_cases_path();
  for (const hard_case& c : cases) {
    const double a = std::bit_cast<double>(c.a);
    const double b = std::bit_cast<double>(c.b);
    const double want = std::bit_cast<double>(c.expected);
    SCOPED_TRACE(testing::Message() << std::hexfloat << "scale(" << c.n << ", "
                                    << a << ", " << b << ")");
    EXPECT_TRUE(same(scaled(c.n, a, b), want));
    EXPECT_EQ(tier_name(prepare_scaling(a, b).tier), c.tier);
    if (have_oracle) {
      EXPECT_TRUE(same(oracle(c.n, a, b), want));
      EXPECT_EQ(rounding_labels({c.n, a, b}, want), c.labels);
    }
  }
}

// The table holds, for every tier and both signs of the result, exact ties
// rounded up and down to even, sums rounded at 64 bits onto a tie between
// two doubles (halves), and both sides of overflow, so that a wrong rounding
// in any tier fails on every target. Two kinds cannot occur: the 64-bit tier
// sums exactly in 64 bits, so nothing is rounded at 64 bits there (no tie64,
// no half); and an exact tie needs the sum's lowest bit within 65 bits of its
// top, and terms that near each other align in 128 bits, so the apart tier
// has no tie53 or tie64. The 128-bit tier's sums of a narrow product, which
// take their own path, are held to the same, but for exact ties between
// doubles.
TEST(Scale, HardCasesCoverTiesHalvesAndOverflowInEveryTier) {
  std::set<std::string> present;
  for (const hard_case& c : read_hard_cases()) {
    const char sign =
        std::signbit(std::bit_cast<double>(c.expected)) ? '-' : '+';
    const std::string path =
        path_name(std::bit_cast<double>(c.a), std::bit_cast<double>(c.b));
    std::istringstream labels(c.labels);
    std::string label;
    while (std::getline(labels, label, ',')) {
      present.insert(c.tier + ' ' + label + ' ' + sign);
      present.insert(path + ' ' + label + ' ' + sign);
    }
  }
  const std::map<std::string, std::vector<std::string>> required = {
      {"in_64_bits", {"tie53_up", "tie53_down", "overflow", "largest"}},
      {"in_128_bits",
       {"tie53_up", "tie53_down", "tie64_up", "tie64_down", "half_up",
        "half_down", "overflow", "largest"}},
      {"apart", {"half_up", "half_down", "overflow", "largest"}},
      // A narrow product lies far below b, so an exact tie between doubles
      // needs n = 512, which the draws do not take; the decisive cases'
      // table has them.
      {"in_128_bits narrow",
       {"tie64_up", "tie64_down", "half_up", "half_down", "overflow",
        "largest"}},
  };
  for (const auto& [tier, labels] : required) {
    for (const std::string& label : labels) {
      for (const char* sign : {" +", " -"}) {
        const std::string wanted = tier + ' ' + label + sign;
        EXPECT_TRUE(present.count(wanted) != 0) << "no case " << wanted;
      }
    }
  }
}

}  // namespace
}  // namespace rec2csv
