#include "record/csv.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <memory>
#include <string>
#include <vector>

#include "convert/internal/mark.h"
#include "numbers/number_text_detail.h"
#include "os/process.h"
#include "record/values.h"

namespace rec2csv {
namespace {

#if (defined(__x86_64__) || defined(__i386__)) && LDBL_MANT_DIG == 64
constexpr bool have_oracle = true;
// factor * b + c on the x87 unit: the sum rounded to its 64-bit significand,
// then to double.
double reference(long long factor, double b, double c) {
  return static_cast<double>(static_cast<long double>(factor) * b + c);
}
#else
constexpr bool have_oracle = false;
double reference(long long, double, double) { return 0.0; }
#endif

TEST(Scaling, MatchesTheX87UnitForEveryCodeAndIndex) {
  if (!have_oracle) GTEST_SKIP() << "no x87 unit on this target";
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
      EXPECT_EQ(y, reference(code - 128, h.y_scale, -h.y_offset));
      const double plain = (code - 128.0) * h.y_scale - h.y_offset;
      if (plain != y) ++differs_from_double;
      if (std::fma(code - 128.0, h.y_scale, -h.y_offset) != y)
        ++differs_from_fma;
    }
    for (std::size_t k = 0; k < sample_count; ++k) {
      SCOPED_TRACE(testing::Message() << "index " << k);
      const double x = scale_x(h, k);
      EXPECT_EQ(x, reference(static_cast<long long>(k), h.x_step, h.x_origin));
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

// The one way from codes to values: each distinct code's y kept once, every
// line taken in order with the values scale_x and scale_y give, and the lines
// stopped where take_line says so or an x is not finite.
TEST(ForEachLine, ContractExampleAndStops) {
  const header_values h{0.0, 0.5, 1e-6, 0.02};
  sample_block zeros = {};
  constexpr double beyond = std::numeric_limits<double>::infinity();
  int kept = 0;
  std::vector<double> ys;
  std::size_t last = 0;
  double last_x = 0.0;
  const auto keep_y = [&](const binary_value& y) {
    ++kept;
    return double_of(y);
  };
  const auto take_line = [&](std::size_t k, const binary_value& x, double y) {
    last = k;
    last_x = double_of(x);
    ys.push_back(y);
    return true;
  };
  EXPECT_EQ(for_each_line(h, zeros, beyond, keep_y, take_line), sample_count);
  EXPECT_EQ(kept, 1);
  EXPECT_EQ(ys.front(), -3.06);
  EXPECT_EQ(last, 511u);
  EXPECT_EQ(last_x, 0.000511);

  // Every code's y and every x as scale_y and scale_x give them.
  sample_block codes;
  for (std::size_t k = 0; k < sample_count; ++k) {
    codes[k] = static_cast<unsigned char>(k * 7 % 256);
  }
  const header_values odd{-0.867, 1e-3, 3e-7, -0.0123};
  const auto keep_double = [](const binary_value& y) { return double_of(y); };
  EXPECT_EQ(for_each_line(odd, codes, beyond, keep_double,
                          [&](std::size_t k, const binary_value& x, double y) {
                            EXPECT_EQ(double_of(x), scale_x(odd, k)) << k;
                            EXPECT_EQ(y, scale_y(odd, codes[k])) << k;
                            return true;
                          }),
            sample_count);

  // Stops: where take_line says so, before an x beyond the range, and where
  // a y beyond it is kept as `beyond`.
  const auto until = [](std::size_t end) {
    return [end](std::size_t k, const binary_value&, double y) {
      return k < end && y != beyond;
    };
  };
  EXPECT_EQ(for_each_line(h, zeros, beyond, keep_double, until(100)), 100u);
  const header_values far_x{1.7e308, 0.0, 1e306, 1.0};
  EXPECT_EQ(for_each_line(far_x, zeros, beyond, keep_double, until(512)), 10u);
  const header_values far_y{0.0, 0.0, 1.0, 1.5e306};
  sample_block centred;
  std::memset(centred, sample_zero, sizeof centred);
  centred[3] = 255;  // 127 * 1.5e306 is beyond the range
  EXPECT_EQ(for_each_line(far_y, centred, beyond, keep_double, until(512)), 3u);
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

TEST(BuildCsv, EachLineIsItsOwnValuesWhateverCameBefore) {
  // Records converted one after another in one process: the texts kept for
  // the codes of one never reach the next.
  sample_block samples;
  for (std::size_t k = 0; k < sample_count; ++k) {
    samples[k] = static_cast<unsigned char>(k * 37 % 256);
  }
  const header_values first{0.0, 0.5, 1e-6, 0.02};
  const header_values second{-3.0, 1.25, 0.5, -7.5};
  const std::string before = csv_of(first, samples);
  const std::string csv = csv_of(second, samples);
  EXPECT_NE(before, csv);
  for (std::size_t k = 0; k < sample_count; ++k) {
    SCOPED_TRACE(k);
    char x[16], y[16];
    const std::size_t x_length = format_scientific(scale_x(second, k), x);
    const std::size_t y_length =
        format_scientific(scale_y(second, samples[k]), y);
    EXPECT_EQ(line(csv, k),
              std::string(x, x_length) + "," + std::string(y, y_length) + "\n");
  }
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

// Records converted one after another with the texts kept from each to the
// next, against each converted alone: scaling values shared whole, in part,
// by value but not by bits, and records that stop early, with the samples of
// every record its own.
TEST(BuildCsv, KeptTextsGiveTheBytesOfEachRecordConvertedAlone) {
  const double max = std::numeric_limits<double>::max();
  const double inf = std::numeric_limits<double>::infinity();
  struct batch_record {
    const char* name;
    header_values values;
    int overflowing_at;  // where code 0 goes, or -1 for none
  };
  // clang-format off
  const batch_record batch[] = {
      {"first", {0.0, 0.5, 1e-6, 0.02}, -1},
      {"all four shared", {0.0, 0.5, 1e-6, 0.02}, -1},
      {"x shared, y_scale new", {0.0, 0.5, 1e-6, 0.03}, -1},
      {"y shared, x_origin new", {1.0, 0.5, 1e-6, 0.03}, -1},
      {"y shared, x_step new", {1.0, 0.5, 2e-6, 0.03}, -1},
      {"y_offset -0.0, equal to 0.0 but not its bits", {1.0, -0.0, 2e-6, 0.03}, -1},
      {"y_offset 0.0", {1.0, 0.0, 2e-6, 0.03}, -1},
      {"x_origin -0.0", {-0.0, 0.0, 2e-6, 0.03}, -1},
      {"y overflows for code 0", {-0.0, 0.0, 2e-6, 1e307}, 100},
      {"the same y without code 0", {-0.0, 0.0, 2e-6, 1e307}, -1},
      {"the same y, code 0 sooner", {-0.0, 0.0, 2e-6, 1e307}, 3},
      {"x overflows at sample 100", {max, 0.0, max / 100, 1.0}, -1},
      {"the same x, y overflows sooner", {max, 0.0, max / 100, 1e307}, 50},
      {"the same x, y overflows later", {max, 0.0, max / 100, 1e307}, 400},
      {"a new x, the y before", {0.0, 0.0, 1.0, 1e307}, 200},
      {"infinite y_offset", {max, inf, max / 100, 1e307}, -1},
      {"back to the first", {0.0, 0.5, 1e-6, 0.02}, -1},
  };
  // clang-format on
  csv_cache cache;
  static csv_text kept, alone;
  std::uint32_t seed = 12345;
  for (const batch_record& r : batch) {
    SCOPED_TRACE(r.name);
    sample_block samples;
    for (unsigned char& code : samples) {
      seed = seed * 1664525 + 1013904223;
      // Codes 1 to 255: code 0 is placed on purpose alone.
      code = static_cast<unsigned char>(1 + (seed >> 24) % 255);
    }
    if (r.overflowing_at >= 0) samples[r.overflowing_at] = 0;
    build_csv(r.values, samples, cache, kept);
    build_csv(r.values, samples, alone);
    ASSERT_EQ(kept.lines, alone.lines);
    ASSERT_EQ(std::string(kept.bytes, kept.length),
              std::string(alone.bytes, alone.length));
    // And both are the exact text of each value.
    std::string expected;
    for (std::size_t k = 0; k < alone.lines; ++k) {
      char x[16], y[16];
      expected.append(x, format_scientific_exact(scale_x(r.values, k), x));
      expected += ',';
      expected.append(
          y, format_scientific_exact(scale_y(r.values, samples[k]), y));
      expected += '\n';
    }
    EXPECT_EQ(std::string(alone.bytes, alone.length), expected);
  }
}

TEST(BuildCsv, ContractExample) {
  const header_values h{0.0, 0.5, 1e-6, 0.02};
  sample_block samples;
  fill(samples, 128);
  samples[0] = 0;
  csv_cache cache;
  build_csv({1.0, 2.0, 3.0, 4.0}, samples, cache,
            *std::make_unique<csv_text>());
  for (int round = 0; round < 2; ++round) {
    const auto text = std::make_unique<csv_text>();
    build_csv(h, samples, cache, *text);
    EXPECT_EQ(line(std::string(text->bytes, text->length), 0),
              "0.000e+000,-3.060e+000\n");
  }
}

// The mark holds for the text, digits, values and codes it was made of,
// and for nothing else.
TEST(CsvMark, ContractExample) {
  const header_values h{0.0, 0.5, 1e-6, 0.02};
  sample_block samples;
  fill(samples, 128);
  const auto text = std::make_unique<csv_text>();
  build_csv(h, samples, *text);
  const std::string csv(text->bytes, text->length);
  // The build's identity is the same on every call; without one no mark
  // is made.
  EXPECT_EQ(build_identity(), build_identity());
  EXPECT_LE(build_identity().size(), 64u);
  if (build_identity().empty()) GTEST_SKIP() << "this build has no build ID";
  char value[mark_room];
  ASSERT_EQ(csv_mark(h, samples, 4, text->lines, csv, value), 18u);
  char again[mark_room];
  ASSERT_EQ(csv_mark(h, samples, 4, text->lines, csv, again), 18u);
  EXPECT_EQ(std::memcmp(value, again, 18), 0);
  const std::string mark(value, 18);
  std::size_t lines = 0;
  EXPECT_TRUE(csv_mark_holds(h, samples, 4, csv, mark, lines));
  EXPECT_EQ(lines, 512u);
  std::string edited = csv;
  edited[7] = '9';
  sample_block other_samples;
  std::memcpy(other_samples, samples, sample_count);
  other_samples[511] = 129;
  lines = 0;
  EXPECT_FALSE(csv_mark_holds(h, samples, 6, csv, mark, lines));
  EXPECT_FALSE(csv_mark_holds(h, samples, 4, edited, mark, lines));
  EXPECT_FALSE(csv_mark_holds(h, samples, 4, csv.substr(1), mark, lines));
  EXPECT_FALSE(csv_mark_holds({0.0, 0.5, 1e-6, 0.0200001}, samples, 4, csv,
                              mark, lines));
  EXPECT_FALSE(csv_mark_holds(h, other_samples, 4, csv, mark, lines));
  EXPECT_FALSE(csv_mark_holds(h, samples, 4, csv, mark.substr(0, 17), lines));
  std::string other_lines = mark;
  other_lines[16] = 1;
  EXPECT_FALSE(csv_mark_holds(h, samples, 4, csv, other_lines, lines));
  EXPECT_EQ(lines, 0u);
}

}  // namespace
}  // namespace rec2csv
