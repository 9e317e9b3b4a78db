// The 128-bit helpers, in whichever form of the product this build uses (the
// portable preset forces the plain C++ one).
#include "numbers/uint128.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <random>

namespace rec2csv {
namespace {

constexpr std::uint64_t all_ones = ~std::uint64_t{0};

struct product_case {
  std::uint64_t a, b;
  uint128 product;
};

TEST(Uint128, ProductsAtTheEdgesOfEachHalf) {
  // clang-format off
  const product_case cases[] = {
      {std::uint64_t{1} << 63, 6, {3, 0}},  // the contract example
      {0, all_ones, {0, 0}},
      {1, all_ones, {0, all_ones}},
      {all_ones, all_ones, {all_ones - 1, 1}},
      {0xffffffff, 0xffffffff, {0, 0xfffffffe00000001}},
      {0x100000000, 0x100000000, {1, 0}},
      {0xffffffff00000000, 0xffffffff, {0xfffffffe, 0x100000000}},
      {0x8e1bc9bf04000000, 1000, {0x22b, 0x1c8c1227a0000000}},
  };
  // clang-format on
  static_assert(multiply(std::uint64_t{1} << 63, 6) == uint128{3, 0});
  for (const product_case& c : cases) {
    SCOPED_TRACE(testing::Message() << std::hex << c.a << " * " << c.b);
    EXPECT_TRUE(multiply(c.a, c.b) == c.product);
    EXPECT_TRUE(multiply(c.b, c.a) == c.product);
  }
}

TEST(Uint128, ProductsDistributeOverSums) {
  // a * b = a * (b - c) + a * c, each product computed on its own: a wrong
  // carry between the halves shows up as a mismatch.
  std::mt19937_64 random(128);
  for (int i = 0; i < 100000; ++i) {
    const std::uint64_t a = random() >> (random() % 64);
    const std::uint64_t b = random() >> (random() % 64);
    const std::uint64_t c = b == 0 ? 0 : random() % b;
    SCOPED_TRACE(testing::Message() << std::hex << a << " * " << b);
    ASSERT_TRUE(multiply(a, b) == multiply(a, b - c) + multiply(a, c));
  }
}

TEST(Uint128, SignedValuesInTwosComplement) {
  static_assert(-widen(1) == (uint128{all_ones, all_ones}));
  static_assert(widen(std::uint64_t{1} << 63) * 6 == uint128{3, 0});
  EXPECT_TRUE(-widen(0) == widen(0));
  EXPECT_TRUE(-(uint128{1, 0}) == (uint128{all_ones, 0}));
  // -3 * 5 and -(2^64 + 1) * 512, the high half carrying the sign.
  EXPECT_TRUE(-widen(3) * 5 == -widen(15));
  EXPECT_TRUE(-(uint128{1, 1}) * 512 == -(uint128{512, 512}));
  EXPECT_TRUE((uint128{0x123, 0xfedcba9876543210}) * 0x10000 ==
              (uint128{0x123fedc, 0xba98765432100000}));
}

TEST(Uint128, ShiftsCompareAndCount) {
  const uint128 x{0x0123456789abcdef, 0xfedcba9876543210};
  EXPECT_TRUE((x << 0) == x);
  EXPECT_TRUE((x >> 0) == x);
  EXPECT_TRUE((x << 4) == (uint128{0x123456789abcdeff, 0xedcba98765432100}));
  EXPECT_TRUE((x >> 4) == (uint128{0x00123456789abcde, 0xffedcba987654321}));
  EXPECT_TRUE((x << 64) == (uint128{0xfedcba9876543210, 0}));
  EXPECT_TRUE((x >> 68) == (uint128{0, 0x00123456789abcde}));
  EXPECT_TRUE((x >> 127) == widen(0));
  EXPECT_TRUE(low_bits(x, 68) == (uint128{0xf, 0xfedcba9876543210}));
  EXPECT_TRUE(low_bits(x, 0) == widen(0));
  EXPECT_TRUE(widen(all_ones) + widen(1) == (uint128{1, 0}));
  EXPECT_TRUE((uint128{1, 0}) - widen(1) == widen(all_ones));
  EXPECT_TRUE(widen(all_ones) < (uint128{1, 0}));
  EXPECT_FALSE((uint128{1, 0}) < widen(all_ones));
  EXPECT_EQ(bit_length(widen(0)), 0);
  EXPECT_EQ(bit_length(widen(1)), 1);
  EXPECT_EQ(bit_length(widen(all_ones)), 64);
  EXPECT_EQ(bit_length(x), 121);
  EXPECT_EQ(bit_length(uint128{all_ones, 0}), 128);
}

}  // namespace
}  // namespace rec2csv
