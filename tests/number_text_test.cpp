#include "numbers/number_text.h"

#include <gtest/gtest.h>

#include <bit>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <optional>
#include <random>
#include <string>

#include "fast_float/fast_float.h"
#include "numbers/number_text_detail.h"

namespace rec2csv {
namespace {

std::string text_of(double value) {
  char text[number_text_size + 1] = {};
  const std::size_t length = format_scientific(value, text);
  EXPECT_LE(length, number_text_size);
  return std::string(text, length);
}

// The fast step's text, or "" where it leaves the value undecided.
std::string fast_text_of(double value) {
  char text[number_text_size + 1] = {};
  const std::optional<decimal_digits> digits = fast_digits(value);
  if (!digits) return "";
  return std::string(text, write_digits(*digits, text));
}

std::string exact_text_of(double value) {
  char text[number_text_size + 1] = {};
  return std::string(text, format_scientific_exact(value, text));
}

struct text_case {
  double value;
  const char* text;
};

TEST(FormatScientific, WritesFourDigitsAndAThreeDigitExponent) {
  // clang-format off
  const text_case cases[] = {
      // The contract examples.
      {1.2345, "1.235e+000"},
      {1.0625, "1.063e+000"},
      {-0.00125, "-1.250e-003"},
      {9.9996, "1.000e+001"},
      {1e-300, "1.000e-300"},
      {1.0, "1.000e+000"},
      // Zeros of both signs.
      {0.0, "0.000e+000"},
      {-0.0, "0.000e+000"},
      // Values a converted record holds.
      {-3.06, "-3.060e+000"},
      {0.000511, "5.110e-004"},
      {2.04, "2.040e+000"},
      {-128.0, "-1.280e+002"},
      {127.0, "1.270e+002"},
      // The ends of the double range and exponents of every width.
      {std::numeric_limits<double>::max(), "1.798e+308"},
      {-std::numeric_limits<double>::max(), "-1.798e+308"},
      {std::numeric_limits<double>::min(), "2.225e-308"},
      {std::numeric_limits<double>::denorm_min(), "4.941e-324"},
      {1e100, "1.000e+100"},
      {1e10, "1.000e+010"},
      {1.5e-9, "1.500e-009"},
  };
  // clang-format on
  for (const text_case& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(text_of(c.value), c.text);
  }
}

// Each triplet is the largest double that rounds down at a rounding edge, the
// smallest that rounds up, and the next one. Edges come from exact binary
// halves (1.0625), from halves of the 16-digit expansion (1.2345), from a
// carry into the exponent (9.9995), at the top and bottom of the range and on
// both signs. The texts were computed by the independent model in
// tests/data/oracle.py.
// clang-format off
const text_case edge_cases[] = {
    {1.0624999999999993, "1.062e+000"},
    {1.0624999999999996, "1.063e+000"},
    {1.0624999999999998, "1.063e+000"},
    {1.2344999999999995, "1.234e+000"},
    {1.2344999999999997, "1.235e+000"},
    {1.2345, "1.235e+000"},
    {9.9995, "9.999e+000"},
    {9.999500000000001, "1.000e+001"},
    {9.999500000000003, "1.000e+001"},
    {1.0004999999999993, "1.000e+000"},
    {1.0004999999999995, "1.001e+000"},
    {1.0004999999999997, "1.001e+000"},
    {999.9499999999999, "9.999e+002"},
    {999.95, "1.000e+003"},
    {999.9500000000002, "1.000e+003"},
    {0.00012344999999999994, "1.234e-004"},
    {0.00012344999999999996, "1.235e-004"},
    {0.00012345, "1.235e-004"},
    {1.2344999999999994e+300, "1.234e+300"},
    {1.2344999999999995e+300, "1.235e+300"},
    {1.2344999999999997e+300, "1.235e+300"},
    {1.2344999999999995e-300, "1.234e-300"},
    {1.2344999999999996e-300, "1.235e-300"},
    {1.2344999999999998e-300, "1.235e-300"},
    {9.9995e-05, "9.999e-005"},
    {9.999500000000001e-05, "1.000e-004"},
    {9.999500000000002e-05, "1.000e-004"},
    {1.7974999999999993e+308, "1.797e+308"},
    {1.7974999999999995e+308, "1.798e+308"},
    {1.7974999999999997e+308, "1.798e+308"},
    {2.225499999999999e-308, "2.225e-308"},
    {2.2254999999999996e-308, "2.226e-308"},
    {2.2255e-308, "2.226e-308"},
    {-1.2344999999999995, "-1.234e+000"},
    {-1.2344999999999997, "-1.235e+000"},
    {-1.2345, "-1.235e+000"},
    {-9.9995, "-9.999e+000"},
    {-9.999500000000001, "-1.000e+001"},
    {-9.999500000000003, "-1.000e+001"},
};
// clang-format on

// Each edge through the text and through each step: the exact one, and the
// fast one wherever it decides.
TEST(FormatScientific, RoundsAtEveryKindOfEdgeFromThe16DigitExpansion) {
  for (const text_case& c : edge_cases) {
    SCOPED_TRACE(testing::Message() << "value " << std::hexfloat << c.value);
    EXPECT_EQ(text_of(c.value), c.text);
    EXPECT_EQ(exact_text_of(c.value), c.text);
    const std::string fast = fast_text_of(c.value);
    if (!fast.empty()) {
      EXPECT_EQ(fast, c.text);
    }
  }
}

TEST(FormatScientific, NamesValuesOutsideTheRange) {
  const double inf = std::numeric_limits<double>::infinity();
  EXPECT_EQ(text_of(inf), "inf");
  EXPECT_EQ(text_of(-inf), "-inf");
  EXPECT_EQ(text_of(std::nan("")), "nan");
}

}  // namespace
}  // namespace rec2csv

namespace rec2csv {
namespace {

// A finite double taken apart as the scaling hands it on, computed here
// with frexp.
binary_value parts_of(double value) {
  if (value == 0.0) return {0, 0, std::signbit(value)};
  int exponent = 0;
  const double fraction = std::frexp(std::fabs(value), &exponent);
  return {static_cast<std::uint64_t>(std::ldexp(fraction, 64)), exponent - 1,
          std::signbit(value)};
}

std::string parts_text_of(double value) {
  char text[number_text_size + 1] = {};
  return std::string(text, format_scientific(parts_of(value), text));
}

// The text written from the digits of a double and of its parts, or "" when
// the two differ.
std::string digits_text_of(double value) {
  char text[number_text_size + 1] = {};
  const std::string whole(text, write_digits(digits_of(value), text));
  const std::string parts(text, write_digits(digits_of(parts_of(value)), text));
  return whole == parts ? whole : "";
}

TEST(FormatScientificFast, ContractExamples) {
  EXPECT_EQ(fast_text_of(1.2344), "1.234e+000");
  EXPECT_EQ(fast_text_of(1.2345), "");
  EXPECT_EQ(exact_text_of(1.2345), "1.235e+000");
  char text[number_text_size + 1] = {};
  EXPECT_EQ(std::string(
                text, format_scientific({0xa000000000000000, 2, false}, text)),
            "5.000e+000");
  // A value the fast path leaves to the exact one, given apart.
  EXPECT_EQ(parts_text_of(1.2345), "1.235e+000");
  EXPECT_EQ(parts_text_of(-0.0), "0.000e+000");
  // The steps' own examples, as digits.
  const std::optional<decimal_digits> zero = fast_digits(-0.0);
  ASSERT_TRUE(zero.has_value());
  EXPECT_EQ(zero->first, 0u);
  EXPECT_FALSE(zero->negative);
  const std::optional<decimal_digits> five =
      fast_digits(binary_value{0xa000000000000000, 2, false});
  ASSERT_TRUE(five.has_value());
  EXPECT_EQ(five->first, 5u);
  EXPECT_EQ(five->rest, 0u);
  EXPECT_EQ(five->exponent, 0);
  EXPECT_FALSE(fast_digits(1.2345).has_value());
  EXPECT_FALSE(fast_digits(std::numeric_limits<double>::infinity()));
  const decimal_digits exact = exact_digits(1.2345);
  EXPECT_EQ(exact.first, 1u);
  EXPECT_EQ(exact.rest, 235u);
  EXPECT_EQ(exact.exponent, 0);
  EXPECT_FALSE(exact.negative);
}

struct digits_case {
  double value;
  decimal_digits digits;
};

TEST(DigitsOf, ContractExamples) {
  // clang-format off
  const digits_case cases[] = {
      {-0.00125, {1, 250, -3, true}},
      {9.9996, {1, 0, 1, false}},
      {-0.0, {0, 0, 0, false}},
      {5.0, {5, 0, 0, false}},
      // Left by the fast path to the exact one, of both signs.
      {1.2345, {1, 235, 0, false}},
      {-1.2345, {1, 235, 0, true}},
      {std::numeric_limits<double>::denorm_min(), {4, 941, -324, false}},
  };
  // clang-format on
  for (const digits_case& c : cases) {
    SCOPED_TRACE(testing::Message() << "value " << c.value);
    for (const decimal_digits got :
         {digits_of(c.value), digits_of(parts_of(c.value))}) {
      EXPECT_EQ(got.first, c.digits.first);
      EXPECT_EQ(got.rest, c.digits.rest);
      EXPECT_EQ(got.exponent, c.digits.exponent);
      EXPECT_EQ(got.negative, c.digits.negative);
    }
  }
  EXPECT_EQ(digits_of({0xa000000000000000, 2, false}).first, 5u);
  char text[number_text_size + 1] = {};
  EXPECT_EQ(std::string(text, write_digits({1, 250, -3, true}, text)),
            "-1.250e-003");
}

// The same value with the other sign: the text with its minus sign added or
// taken away.
std::string negated(const std::string& text) {
  return text[0] == '-' ? text.substr(1) : "-" + text;
}

// A value given apart takes the exact path through its double wherever the
// scaled one cannot decide, which the edges of rounding make it do; the
// double must keep the sign. Every edge case with both signs.
TEST(FormatScientificFast, ValuesGivenApartKeepTheirSignOnTheExactPath) {
  for (const text_case& c : edge_cases) {
    SCOPED_TRACE(testing::Message() << "value " << std::hexfloat << c.value);
    EXPECT_EQ(parts_text_of(c.value), c.text);
    EXPECT_EQ(parts_text_of(-c.value), negated(c.text));
    EXPECT_EQ(digits_of(parts_of(-c.value)).negative, c.value > 0);
  }
}

// Holds the fast path to the exact one: wherever it decides, the text must be
// the same. The values are spread over every exponent, subnormals included,
// and gathered around each kind of edge: halves of four digits, the points
// where the 16-digit expansion reaches such a half, and powers of ten.
// REC2CSV_FAST_PATH_VALUES sets how many random values are drawn (a million
// by default; a billion for the long run in docs/checks.md).
TEST(FormatScientificFast, AgreesWithTheExactPath) {
  std::uint64_t count = 1000000;
  if (const char* setting = std::getenv("REC2CSV_FAST_PATH_VALUES")) {
    count = std::strtoull(setting, nullptr, 10);
  }
  std::mt19937_64 random(20261222);
  std::uint64_t decided = 0;
  std::uint64_t checked = 0;
  auto compare = [&](double value) {
    ++checked;
    if (std::isfinite(value) && parts_text_of(value) != text_of(value)) {
      ADD_FAILURE() << "value " << std::hexfloat << value << ": given apart "
                    << parts_text_of(value) << ", as a double "
                    << text_of(value);
    }
    if (std::isfinite(value) && digits_text_of(value) != text_of(value)) {
      ADD_FAILURE() << "value " << std::hexfloat << value << ": its digits "
                    << digits_text_of(value) << ", as a double "
                    << text_of(value);
    }
    const std::string fast = fast_text_of(value);
    if (fast.empty()) return;
    ++decided;
    const std::string exact = exact_text_of(value);
    if (fast != exact) {
      ADD_FAILURE() << "value " << std::hexfloat << value << ": fast " << fast
                    << ", exact " << exact;
    }
  };
  auto around = [&](double centre, int reach) {
    const std::uint64_t bits = std::bit_cast<std::uint64_t>(centre);
    for (int step = -reach; step <= reach; ++step) {
      compare(std::bit_cast<double>(bits + static_cast<std::uint64_t>(step)));
    }
  };

  // Random bit patterns: every exponent equally often, both signs. The fast
  // path must carry almost all of them.
  for (std::uint64_t i = 0; i < count; ++i) {
    const double value = std::bit_cast<double>(
        (random() & ~(std::uint64_t{0x7ff} << 52)) | (random() % 2047) << 52);
    compare(value);
  }
  EXPECT_GT(decided, checked * 9 / 10);
  // Near the halves, the expansion's half points and the powers of ten.
  char text[64];
  for (int exponent = -323; exponent <= 308; ++exponent) {
    // Halves that carry into the first digit and into the exponent, and
    // random ones.
    const unsigned carries[] = {1999, 5999, 9999};
    for (int i = 0; i < 40; ++i) {
      const unsigned digits =
          i < 3 ? carries[i] : 1000 + static_cast<unsigned>(random() % 9000);
      const int length =
          std::snprintf(text, sizeof text, "%u.5e%d", digits, exponent - 3);
      double half = 0.0;
      fast_float::from_chars(text, text + length, half);
      around(half, 8);
      around(-half, 8);
      // A value half a unit of the 16th digit below the half.
      std::snprintf(text, sizeof text, "%u.4999999999995e%d", digits,
                    exponent - 3);
      double shifted = 0.0;
      fast_float::from_chars(text, text + std::strlen(text), shifted);
      around(shifted, 8);
      around(-shifted, 8);
    }
    std::snprintf(text, sizeof text, "1e%d", exponent);
    double power = 0.0;
    fast_float::from_chars(text, text + std::strlen(text), power);
    around(power, 64);
    around(-power, 8);
  }
  around(std::numeric_limits<double>::max(), 8);
  around(std::numeric_limits<double>::denorm_min(), 8);
}

}  // namespace
}  // namespace rec2csv

namespace rec2csv {
namespace {

std::string digits_text_of(double value, int digits) {
  char text[wide_number_text_size + 1] = {};
  const std::size_t length = format_scientific_digits(value, digits, text);
  EXPECT_LE(length, wide_number_text_size);
  return std::string(text, length);
}

TEST(FormatScientificDigits, ContractExamples) {
  EXPECT_EQ(digits_text_of(1.2345, 3), "1.23e+000");
  EXPECT_EQ(digits_text_of(1.2345, 4), "1.235e+000");
  EXPECT_EQ(digits_text_of(0.1, 17), "1.0000000000000001e-001");
  EXPECT_EQ(digits_text_of(9.96, 2), "1.0e+001");
  EXPECT_EQ(digits_text_of(-0.0, 2), "0.0e+000");
  EXPECT_EQ(digits_text_of(-std::numeric_limits<double>::max(), 17),
            "-1.7976931348623157e+308");
  const double inf = std::numeric_limits<double>::infinity();
  EXPECT_EQ(digits_text_of(-inf, 9), "-inf");
  EXPECT_EQ(digits_text_of(std::nan(""), 17), "nan");
}

// tests/data/digits_cases.txt: for every number of digits, the doubles on
// both sides of its rounding edges (halves at that many digits, halves of the
// 16-digit expansion, carries into a new exponent, exact binary halves, ties
// at 17 digits), and the ends of the range, with the texts that exact
// decimal arithmetic gives them (tests/data/oracle.py).
TEST(FormatScientificDigits, MatchesTheTableOfEdgesForEveryNumberOfDigits) {
  const std::string path = REC2CSV_TEST_DATA "/digits_cases.txt";
  std::FILE* file = std::fopen(path.c_str(), "r");
  ASSERT_NE(file, nullptr) << path;
  char line[128];
  int rows[most_digits + 1] = {};
  while (std::fgets(line, sizeof line, file) != nullptr) {
    if (line[0] == '#') continue;
    int digits = 0;
    unsigned long long bits = 0;
    char want[64] = {};
    ASSERT_EQ(std::sscanf(line, "%d %llx %63s", &digits, &bits, want), 3)
        << line;
    ASSERT_GE(digits, least_digits);
    ASSERT_LE(digits, most_digits);
    ++rows[digits];
    const double value = std::bit_cast<double>(std::uint64_t{bits});
    SCOPED_TRACE(testing::Message()
                 << digits << " digits of " << std::hexfloat << value);
    EXPECT_EQ(digits_text_of(value, digits), want);
    // Four digits are the default text, which must not change.
    if (digits == default_digits) {
      EXPECT_EQ(text_of(value), want);
    }
  }
  std::fclose(file);
  for (int digits = least_digits; digits <= most_digits; ++digits) {
    EXPECT_GT(rows[digits], 100) << digits << " digits";
  }
}

// Seventeen digits name their double: read back by an exact reader, every
// text gives the value it was written from. (The C library's strtod is not
// exact everywhere: Windows' misreads some of these texts.) The values are
// random bit patterns over every exponent and the neighbours of powers of ten,
// of the subnormals' bottom, of the normal range's ends and of 2^k, where
// readers and writers alike most often go wrong.
TEST(FormatScientificDigits, SeventeenDigitsReadBackAsTheSameDouble) {
  std::mt19937_64 random(20261224);
  const auto check = [](double value) {
    if (!std::isfinite(value)) return;
    const std::string text = digits_text_of(value, most_digits);
    double back = 0.0;
    const auto result =
        fast_float::from_chars(text.data(), text.data() + text.size(), back);
    if (result.ptr != text.data() + text.size() ||
        std::bit_cast<std::uint64_t>(back) !=
            std::bit_cast<std::uint64_t>(value + 0.0)) {
      ADD_FAILURE() << std::hexfloat << value << " wrote " << text
                    << ", read back as " << back;
    }
  };
  const auto around = [&](double centre, int reach) {
    const std::uint64_t bits = std::bit_cast<std::uint64_t>(centre);
    for (int step = -reach; step <= reach; ++step) {
      const double value =
          std::bit_cast<double>(bits + static_cast<std::uint64_t>(step));
      check(value);
      check(-value);
    }
  };
  for (int i = 0; i < 300000; ++i) {
    check(std::bit_cast<double>((random() & ~(std::uint64_t{0x7ff} << 52)) |
                                (random() % 2047) << 52));
  }
  char text[32];
  for (int exponent = -323; exponent <= 308; ++exponent) {
    std::snprintf(text, sizeof text, "1e%d", exponent);
    double power = 0.0;
    fast_float::from_chars(text, text + std::strlen(text), power);
    around(power, 4);
  }
  for (int exponent = -1074; exponent <= 1023; ++exponent) {
    around(std::ldexp(1.0, exponent), 2);
  }
  around(std::numeric_limits<double>::denorm_min(), 8);
  around(std::numeric_limits<double>::min(), 8);
  around(std::numeric_limits<double>::max(), 8);
}

}  // namespace
}  // namespace rec2csv
