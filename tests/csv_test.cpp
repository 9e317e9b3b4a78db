#include "csv.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <string>

namespace rec2csv {
namespace {

using int128 = __int128;

// An exact value mantissa * 2^exponent.
struct exact {
  int128 mantissa;
  int exponent;
};

exact exact_of(double v) {
  int e = 0;
  const double fraction = std::frexp(v, &e);
  return {static_cast<int128>(std::ldexp(fraction, 53)), e - 53};
}

int bit_length(int128 n) {
  int length = 0;
  for (int128 m = n < 0 ? -n : n; m != 0; m >>= 1) ++length;
  return length;
}

// Rounds to `bits` significant bits, to nearest with ties to even.
exact round_to_bits(exact v, int bits) {
  const int excess = bit_length(v.mantissa) - bits;
  if (excess <= 0) return v;
  const bool negative = v.mantissa < 0;
  int128 magnitude = negative ? -v.mantissa : v.mantissa;
  const int128 rest = magnitude & ((int128{1} << excess) - 1);
  const int128 half = int128{1} << (excess - 1);
  magnitude >>= excess;
  if (rest > half || (rest == half && (magnitude & 1) != 0)) ++magnitude;
  return {negative ? -magnitude : magnitude, v.exponent + excess};
}

// factor * b + sign * c, computed exactly in integers, rounded to a 64-bit
// significand and then to double: the rule the converter's scaling follows,
// without any extended-precision hardware.
double reference(long long factor, double b, int sign, double c) {
  const exact eb = exact_of(b);
  const exact ec = exact_of(c);
  const int low = std::min(eb.exponent, ec.exponent);
  EXPECT_LE(std::max(eb.exponent, ec.exponent) - low, 60)
      << "test values too far apart for the 128-bit reference";
  const int128 product = factor * eb.mantissa << (eb.exponent - low);
  const int128 addend = ec.mantissa << (ec.exponent - low);
  const exact sum{product + sign * addend, low};
  const exact rounded = round_to_bits(round_to_bits(sum, 64), 53);
  return std::ldexp(static_cast<double>(rounded.mantissa), rounded.exponent);
}

TEST(Scaling, MatchesAnExactReferenceForEveryCodeAndIndex) {
  const header_values settings[] = {
      {0.0, 0.5, 1e-6, 0.02},
      {0.1, 0.3, 0.7, 0.1},
      {-2.5, 1e-3, 3.3e-3, -0.017},
      {1000.0, 123.456, 1.0 / 3.0, 7.77},
      {1.0 / 3.0, 2.0 / 3.0, 0.1, 1.0 / 7.0},
      // Each of these has an index where a fused multiply-add, which rounds
      // once to double, gives a different x.
      {0.5, 0.5, 1e-6, 0.02},
      {0.001, 0.1, 0.1, 0.01},
  };
  int differs_from_double = 0;
  int differs_from_fma = 0;
  for (const header_values& h : settings) {
    SCOPED_TRACE(testing::Message()
                 << "x_origin " << h.x_origin << " y_offset " << h.y_offset);
    for (int code = 0; code < 256; ++code) {
      SCOPED_TRACE(testing::Message() << "code " << code);
      const double y = scale_y(h, static_cast<unsigned char>(code));
      EXPECT_EQ(y, reference(code - 128, h.y_scale, -1, h.y_offset));
      const double plain = (code - 128.0) * h.y_scale - h.y_offset;
      if (plain != y) ++differs_from_double;
      if (std::fma(code - 128.0, h.y_scale, -h.y_offset) != y)
        ++differs_from_fma;
    }
    for (std::size_t k = 0; k < sample_count; ++k) {
      SCOPED_TRACE(testing::Message() << "index " << k);
      const double x = scale_x(h, k);
      EXPECT_EQ(x,
                reference(static_cast<long long>(k), h.x_step, 1, h.x_origin));
      const double plain = static_cast<double>(k) * h.x_step + h.x_origin;
      if (plain != x) ++differs_from_double;
      if (std::fma(static_cast<double>(k), h.x_step, h.x_origin) != x)
        ++differs_from_fma;
    }
  }
  // These settings would catch a switch to plain double arithmetic or to a
  // fused multiply-add.
  EXPECT_GT(differs_from_double, 0);
  EXPECT_GT(differs_from_fma, 0);
}

TEST(Scaling, ContractExamples) {
  const header_values h{0.0, 0.5, 1e-6, 0.02};
  EXPECT_EQ(scale_y(h, 0), -3.06);
  EXPECT_EQ(scale_x(h, 511), 0.000511);
}

std::string csv_of(const header_values& h, const sample_block& samples,
                   std::size_t* lines = nullptr) {
  static csv_text text;
  build_csv(h, samples, text);
  if (lines) *lines = text.lines;
  return std::string(text.bytes, text.length);
}

std::string line(const std::string& csv, std::size_t k) {
  std::size_t start = 0;
  for (std::size_t i = 0; i < k; ++i) start = csv.find('\n', start) + 1;
  return csv.substr(start, csv.find('\n', start) + 1 - start);
}

void fill(sample_block& samples, unsigned char code) {
  std::memset(samples, code, sizeof samples);
}

TEST(BuildCsv, WritesOneLinePerSampleInTheExactText) {
  const header_values h{0.0, 0.5, 1e-6, 0.02};
  sample_block samples;
  fill(samples, 128);
  samples[0] = 0;
  samples[511] = 255;
  std::size_t lines = 0;
  const std::string csv = csv_of(h, samples, &lines);
  EXPECT_EQ(lines, sample_count);
  EXPECT_EQ(line(csv, 0), "0.000e+000,-3.060e+000\n");
  EXPECT_EQ(line(csv, 1), "1.000e-006,-5.000e-001\n");
  EXPECT_EQ(line(csv, 511), "5.110e-004,2.040e+000\n");
  EXPECT_EQ(std::count(csv.begin(), csv.end(), '\n'), 512);
  EXPECT_EQ(csv.back(), '\n');
  EXPECT_EQ(csv.find('\r'), std::string::npos);
  EXPECT_EQ(csv.find(' '), std::string::npos);
}

TEST(BuildCsv, ZeroCodesAndAZeroStepGiveConstantColumns) {
  sample_block samples;
  fill(samples, 128);
  // A negative scale makes the centred zero a negative zero, which is still
  // written without a sign.
  const std::string csv = csv_of({2.5, 0.0, 0.0, -1.5}, samples);
  for (std::size_t k = 0; k < sample_count; ++k) {
    SCOPED_TRACE(k);
    EXPECT_EQ(line(csv, k), "2.500e+000,0.000e+000\n");
  }
  samples[0] = 0;
  samples[1] = 255;
  const std::string unit = csv_of({0.0, 0.0, 1.0, 1.0}, samples);
  EXPECT_EQ(line(unit, 0), "0.000e+000,-1.280e+002\n");
  EXPECT_EQ(line(unit, 1), "1.000e+000,1.270e+002\n");
}

struct stop_case {
  const char* name;
  header_values values;
  std::size_t failing_sample;  // the code 0 goes here
  std::size_t lines;
};

TEST(BuildCsv, StopsBeforeTheFirstValueOutsideTheDoubleRange) {
  const double inf = std::numeric_limits<double>::infinity();
  const double max = std::numeric_limits<double>::max();
  // clang-format off
  const stop_case cases[] = {
      {"y overflows", {0.0, 0.0, 1.0, 1e307}, 3, 3},
      {"y overflows at the last sample", {0.0, 0.0, 1.0, 1e307}, 511, 511},
      {"y just within the range", {0.0, 0.0, 1.0, max / 128}, 3, 512},
      {"x overflows", {max, 0.0, max / 100, 1.0}, 0, 1},
      {"infinite header value", {0.0, inf, 1.0, 1.0}, 0, 0},
      {"infinite times zero", {0.0, 0.0, 1.0, inf}, 7, 0},
  };
  // clang-format on
  for (const stop_case& c : cases) {
    SCOPED_TRACE(c.name);
    sample_block samples;
    fill(samples, 128);
    samples[c.failing_sample] = 0;
    std::size_t lines = 0;
    const std::string csv = csv_of(c.values, samples, &lines);
    EXPECT_EQ(lines, c.lines);
    EXPECT_EQ(std::count(csv.begin(), csv.end(), '\n'),
              static_cast<std::ptrdiff_t>(c.lines));
    EXPECT_EQ(csv.find("inf"), std::string::npos);
    EXPECT_EQ(csv.find("nan"), std::string::npos);
  }
}

}  // namespace
}  // namespace rec2csv
