#include "record/header.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstring>
#include <limits>
#include <string>
#include <vector>

#include "convert/messages.h"

namespace rec2csv {
namespace {

// One call of read_header_line() and its result. The steps of a case share one buffer and one
// remaining input, so each depends on those before it.
struct line_step {
  line_read status;
  // For at_end the test does not compare this text: it expects the buffer to stay as the earlier
  // steps left it, and the text only shows a reader what that is.
  std::string text;  // what the buffer holds before its terminator
};

struct line_case {
  const char* name;
  std::string input;
  // The calls to make, in order. The list may stop before at_end is reached.
  std::vector<line_step> steps;
};

// The 79 bytes include the line feed, so 78 bytes and a line feed fit, while 79 bytes leave the
// line feed to be read as a line of its own. That is how an overlong line moves the later lines of
// a header down.
TEST(ReadHeaderLine, TakesLinesOf79BytesAtMostAndKeepsTheBufferAtTheEnd) {
  // Read as 79 bytes, then as 21 with the line feed.
  const std::string long_line(100, 'a');
  // clang-format off
  const line_case cases[] = {
      {"contract example", "0.5\r\nnext",
       {{line_read::stored, "0.5\r\n"},
        {line_read::stored, "next"},
        {line_read::at_end, "next"}}},
      {"empty stream leaves the buffer", "", {{line_read::at_end, ""}}},
      {"empty lines", "\n\r\n",
       {{line_read::stored, "\n"}, {line_read::stored, "\r\n"}}},
      {"100 bytes split at 79", long_line + "\n",
       {{line_read::stored, long_line.substr(0, 79)},
        {line_read::stored, long_line.substr(79) + "\n"},
        {line_read::at_end, long_line.substr(79) + "\n"}}},
      {"78 bytes and LF fit", std::string(78, 'b') + "\nc",
       {{line_read::stored, std::string(78, 'b') + "\n"},
        {line_read::stored, "c"}}},
      {"79 bytes leave the LF", std::string(79, 'b') + "\nc",
       {{line_read::stored, std::string(79, 'b')},
        {line_read::stored, "\n"},
        {line_read::stored, "c"}}},
      {"NUL and 0x1A are ordinary", std::string("1\0" "2\x1a\n", 5),
       {{line_read::stored, std::string("1\0" "2\x1a\n", 5)}}},
      {"stray CR stays", "1\r2\n", {{line_read::stored, "1\r2\n"}}},
  };
  // clang-format on
  for (const line_case& c : cases) {
    SCOPED_TRACE(c.name);
    // Set up once for each case, because read_header_line() moves it past the bytes it took and
    // the next step goes on from there.
    std::string_view rest = c.input;
    char buffer[line_buffer_size];
    // No input contains this filler, so bytes that the reader left alone can be told from those it
    // wrote.
    std::memset(buffer, 'Z', sizeof buffer);
    // A model of the whole buffer, updated beside the reads and compared after each one.
    std::string expected(sizeof buffer, 'Z');
    for (std::size_t i = 0; i < c.steps.size(); ++i) {
      SCOPED_TRACE("read " + std::to_string(i + 1));
      const line_step& step = c.steps[i];
      const line_read status = read_header_line(buffer, rest);
      EXPECT_EQ(status, step.status);
      if (status == line_read::stored) {
        // Lays the text and its terminator over the front and keeps what lies behind. After
        // "0.5\r\n" and then "next", the model holds "next", its terminator, the older terminator
        // and then filler.
        expected.replace(0, step.text.size() + 1, step.text + '\0');
      }
      // Every byte of the buffer, so an at_end read that wrote anything,
      // even a terminator, is caught.
      EXPECT_EQ(std::string(buffer, sizeof buffer), expected);
    }
  }
}

// The text is a std::string so that it can hold a NUL. The test passes it on as a C string, which
// ends there: 1, NUL, 5 is read as 1.
struct real_case {
  std::string text;
  double value;
};

// The first digit comes on top of the zeros. So '1' with 9,999 zeros is 1e9999, and the tail
// "e-9999" brings it back to 1. With "0." in front, '0' and 9,999 zeros put 10,000 zeros after the
// point, so the tail "1e10001" means 1e-10001 times 1e10001, again 1.
std::string long_digits(char first, std::size_t zeros, const char* tail) {
  return first + std::string(zeros, '0') + tail;
}

// The longest valid start of the text counts: "1e+" is 1 because an exponent without digits is
// dropped, and "0x1A" is 0 because the x ends the number. D means the same as E. Digits and
// exponent must be weighed together, as 1 with 9,999 zeros is infinite alone but 1 with e-9999
// behind it. An exact tie goes to the even neighbour, 1.0, and a single non-zero digit a thousand
// places later tips it upwards.
TEST(ParseReal, FollowsTheGrammarAndRoundsToNearest) {
  const double inf = std::numeric_limits<double>::infinity();
  // This is about 1.79769313486231571e308, and rounding to infinity begins at about
  // 1.79769313486231581e308. So the case ending in 158e308 still gives max, and the one ending in
  // 159e308 gives infinity.
  const double max = std::numeric_limits<double>::max();
  // About 4.94e-324; min() would be the smallest normal number, about 2.2e-308. Half of this value
  // lies between 2.4703282292062327e-324 and 2.4703282292062328e-324, so the first rounds to 0 and
  // the second up.
  const double min_subnormal = std::numeric_limits<double>::denorm_min();
  // 1 + 2^-53, exactly halfway between 1 and the next double.
  const std::string halfway =
      "1.00000000000000011102230246251565404236316680908203125";
  // clang-format off
  const real_case cases[] = {
      // The contract examples and the header lines of a typical record.
      {"  2.5D-3 V", 0.0025},
      {"1e+", 1.0},
      {"0x1A", 0.0},
      {"0\r\n", 0.0},
      {"0.5\r\n", 0.5},
      {"1e-6\r\n", 1e-6},
      {"0.02\r\n", 0.02},
      {"  -1.5 V\r\n", -1.5},
      {"\r\n", 0.0},
      {"12.hdr", 12.0},
      // Digits and the point.
      {"5", 5.0},
      {"5.", 5.0},
      {".5", 0.5},
      {"-0.25", -0.25},
      {"+3", 3.0},
      {"007.50", 7.5},
      {"1.2.3", 1.2},
      {"1,5", 1.0},
      {".", 0.0},
      {"-", 0.0},
      {"+.", 0.0},
      {"- 3", 0.0},
      {"--3", 0.0},
      {"\t\v\f\n\r 7", 7.0},
      {"", 0.0},
      {"+.5", 0.5},
      {"-.5e1", -5.0},
      {"5.e1", 50.0},
      {".e1", 0.0},
      {"1..5", 1.0},
      {"\x1c" "7", 0.0},
      // Exponents and their markers.
      {"1E+2", 100.0},
      {"1d2", 100.0},
      {"1D-2", 0.01},
      {"1e", 1.0},
      {"1e-", 1.0},
      {"1e 5", 1.0},
      {".5e1", 5.0},
      {"1e5e3", 1e5},
      {"2.5x-3", 2.5},
      {"1e0005", 1e5},
      {"1E-2", 0.01},
      {"1D+2", 100.0},
      {"1d", 1.0},
      {"1D-", 1.0},
      {"1e+-2", 1.0},
      {"1ee2", 1.0},
      {"1d2.5", 100.0},
      // No other syntax.
      {"inf", 0.0},
      {"-INFINITY", 0.0},
      {"nan", 0.0},
      {"0x10p3", 0.0},
      // A NUL ends the text.
      {std::string("1\0" "5", 3), 1.0},
      // The edges of the double range.
      {"1.7976931348623157e308", max},
      {"1.7976931348623158e308", max},
      {"1.7976931348623159e308", inf},
      {"1e309", inf},
      {"-1D309", -inf},
      {"1d99999999999999999999", inf},
      {"1d-99999999999", 0.0},
      {"4.9e-324", min_subnormal},
      {"2.4703282292062328e-324", min_subnormal},
      {"2.4703282292062327e-324", 0.0},
      {"1e-400", 0.0},
      // Long digit strings: beyond the digits that matter only a non-zero
      // digit's presence counts.
      {long_digits('1', 9999, ""), inf},
      {"0." + long_digits('0', 9999, "1e10001"), 1.0},
      {"0." + long_digits('0', 9999, "1"), 0.0},
      {long_digits('1', 9999, "e-9999"), 1.0},
      // A d exponent on a number as long as a header line, one byte longer,
      // and far longer.
      {long_digits('0', 76, "1d0"), 1.0},
      {long_digits('0', 77, "1D1"), 10.0},
      {long_digits('1', 9999, "d-9999"), 1.0},
      {"0." + long_digits('0', 9999, "1D10001"), 1.0},
      {halfway + "d0", 1.0},
      {halfway + std::string(1000, '0') + "1D0", std::nextafter(1.0, 2.0)},
      {halfway, 1.0},
      {halfway + std::string(1000, '0'), 1.0},
      {halfway + std::string(1000, '0') + "1", std::nextafter(1.0, 2.0)},
      {"1.00000000000000011102230246251565404236316680908203124" +
           std::string(1000, '9'),
       1.0},
  };
  // clang-format on
  for (const real_case& c : cases) {
    // Some texts run to thousands of characters, so only the start goes into a failure report.
    SCOPED_TRACE("text \"" + c.text.substr(0, 60) + "\"");
    // No tolerance is allowed, since a neighbouring double would mean wrong rounding. The
    // comparison takes -0 and 0 as equal, which is why the sign of zero has a test of its own.
    EXPECT_EQ(parse_real(c.text.c_str()), c.value);
  }
}

// The sign must survive a plain zero, an underflow as in -1e-400, and a number cut short, as in
// -0x1, which is read as -0.
TEST(ParseReal, KeepsTheSignOfZero) {
  const char* negative[] = {"-0", "-0.0e5", "-1e-400", "-0x1"};
  for (const char* text : negative) {
    SCOPED_TRACE(text);
    EXPECT_TRUE(std::signbit(parse_real(text)));
  }
  // The counterpart: a positive number that underflows must not gain a sign.
  EXPECT_FALSE(std::signbit(parse_real("1e-400")));
}

struct header_case {
  const char* name;
  std::string bytes;
  const char* header_name;
  header_values expected;
};

TEST(ReadHeader, ParsesLinesFourToSevenAndFallsBackOnEarlierText) {
  const std::string head = "title\r\nline 2\r\nline 3\r\n";
  // clang-format off
  const header_case cases[] = {
      {"nine CR LF lines",
       head + "0\r\n0.5\r\n1e-6\r\n0.02\r\n512\r\n128\r\n", "RUN1.hdr",
       {0.0, 0.5, 1e-6, 0.02}},
      {"exponent marker D, units after a value, empty line",
       head + "1\r\n\r\n2.5D-3\r\n  -1.5 V\r\n", "RUN1.hdr",
       {1.0, 0.0, 0.0025, -1.5}},
      {"line 2 of 100 characters shifts every value",
       "t\n" + std::string(100, '7') + "\n3\n4\n5\n6\n7\n", "RUN1.hdr",
       {3.0, 4.0, 5.0, 6.0}},
      {"ends after line 5", head + "1\r\n2\r\n", "RUN1.hdr",
       {1.0, 2.0, 2.0, 2.0}},
      {"ends without a final line end", head + "1\n2\n3\n4", "RUN1.hdr",
       {1.0, 2.0, 3.0, 4.0}},
      {"three lines re-parse the header name", head, "12.hdr",
       {12.0, 12.0, 12.0, 12.0}},
      {"empty header re-parses the header name", "", "12.hdr",
       {12.0, 12.0, 12.0, 12.0}},
      {"a long name is parsed whole",
       "", "1000000000000000000000000000000000000000000000000000000000000000"
           "0000000000000000000000.hdr",
       {1e85, 1e85, 1e85, 1e85}},
      {"NUL ends a number", head + std::string("1\0" "9\n2\n3\n4\n", 9),
       "RUN1.hdr", {1.0, 2.0, 3.0, 4.0}},
      {"0x1A mark is an ordinary byte", head + "\x1a\n2\n3\n4\n", "RUN1.hdr",
       {0.0, 2.0, 3.0, 4.0}},
  };
  // clang-format on
  for (const header_case& c : cases) {
    SCOPED_TRACE(c.name);
    const header_values values = read_header(c.bytes, c.header_name);
    EXPECT_EQ(values.x_origin, c.expected.x_origin);
    EXPECT_EQ(values.y_offset, c.expected.y_offset);
    EXPECT_EQ(values.x_step, c.expected.x_step);
    EXPECT_EQ(values.y_scale, c.expected.y_scale);
  }
}

// A header that a strict reading refuses at `line` (0: takes it), and the
// values the lenient reading, which the default keeps, makes of it.
struct strict_case {
  const char* name;
  std::string bytes;
  int line;
  header_values lenient;
};

// Lines 4 to 9 of a header after three lines of text.
std::string strict_header(const std::string& numbers) {
  return "title\r\n\r\nline 3 holds anything: 1,5 x\r\n" + numbers;
}

TEST(StrictHeaderFault, NamesTheFirstLineThatHoldsMoreThanItsNumber) {
  const std::string good = "0\r\n0.5\r\n1e-6\r\n0.02\r\n512\r\n128\r\n";
  // clang-format off
  const strict_case cases[] = {
      {"contract example: a decimal comma",
       "A\nB\nC\n0\n0,5\n1e-6\n0.02\n1\n2\n", 5, {0.0, 0.0, 1e-6, 0.02}},
      {"contract example: the same with a point",
       "A\nB\nC\n0\n0.5\n1e-6\n0.02\n1\n2\n", 0, {0.0, 0.5, 1e-6, 0.02}},
      {"contract example: three lines", "A\nB\nC\n", 4, {0, 0, 0, 0}},
      {"CR LF lines", strict_header(good), 0, {0.0, 0.5, 1e-6, 0.02}},
      {"blanks around the numbers and D exponents",
       strict_header(" \t-1.5\t\r\n+.5 \n2.5D-3\n 7.E2\n+512 \n-0\n"), 0,
       {-1.5, 0.5, 0.0025, 700.0}},
      {"line 9 may end the file", strict_header("0\n1\n2\n3\n4\n5"), 0,
       {0.0, 1.0, 2.0, 3.0}},
      {"what follows line 9 is not looked at",
       strict_header(good + "junk, 1,5\n"), 0, {0.0, 0.5, 1e-6, 0.02}},
      {"a word before the number", strict_header("zero.5\n1\n1\n1\n1\n1\n"),
       4, {0.0, 1.0, 1.0, 1.0}},
      {"units after the number", strict_header("0\n0.5 V\n1\n1\n1\n1\n"),
       5, {0.0, 0.5, 1.0, 1.0}},
      {"a decimal comma in the step",
       strict_header("0\n0\n1,5e-6\n0,02\n1\n1\n"), 6, {0.0, 0.0, 1.0, 0.0}},
      {"two numbers", strict_header("0\n0\n1\n0.02 0.03\n1\n1\n"), 7,
       {0.0, 0.0, 1.0, 0.02}},
      {"an empty line 4", strict_header("\r\n0\n1\n1\n1\n1\n"), 4,
       {0.0, 0.0, 1.0, 1.0}},
      {"a line of blanks", strict_header("0\n \t\n1\n1\n1\n1\n"), 5,
       {0.0, 0.0, 1.0, 1.0}},
      {"an exponent without digits", strict_header("0\n0\n1e-\n1\n1\n1\n"), 6,
       {0.0, 0.0, 1.0, 1.0}},
      {"a sign alone", strict_header("0\n0\n1\n-\n1\n1\n"), 7,
       {0.0, 0.0, 1.0, 0.0}},
      {"a form feed before the number", strict_header("\f1\n0\n1\n1\n1\n1\n"),
       4, {1.0, 0.0, 1.0, 1.0}},
      {"a carriage return alone ends no line",
       strict_header("1\r0\n1\n1\n1\n1\n"), 4, {1.0, 1.0, 1.0, 1.0}},
      {"a NUL after the number", strict_header(std::string("1\0\n", 3) +
                                               "0\n1\n1\n1\n1\n"),
       4, {1.0, 0.0, 1.0, 1.0}},
      {"a fraction in line 8", strict_header("0\n0\n1\n1\n512.0\n1\n"), 8,
       {0.0, 0.0, 1.0, 1.0}},
      {"an exponent in line 9", strict_header("0\n0\n1\n1\n512\n1e2\n"), 9,
       {0.0, 0.0, 1.0, 1.0}},
      {"a five-line header", strict_header("0\n0.5\n"), 6,
       {0.0, 0.5, 0.5, 0.5}},
      {"eight lines", strict_header("0\n0\n1\n1\n1\n"), 9,
       {0.0, 0.0, 1.0, 1.0}},
      {"an empty header", "", 1, {0.0, 0.0, 0.0, 0.0}},
      {"a line 1 of 100 characters",
       std::string(100, 't') + "\n\n\n0\n0\n1\n1\n1\n1\n", 1,
       {0.0, 0.0, 0.0, 1.0}},
      {"a line 5 of 100 characters",
       strict_header("0\n" + std::string(99, ' ') + "5\n1\n1\n1\n1\n"), 5,
       {0.0, 0.0, 5.0, 1.0}},
      {"a line 9 of 100 characters",
       strict_header("0\n0\n1\n1\n1\n" + std::string(99, '1') + "\n"), 9,
       {0.0, 0.0, 1.0, 1.0}},
  };
  // clang-format on
  for (const strict_case& c : cases) {
    SCOPED_TRACE(c.name);
    // The strict reading looks at nine lines and the lenient one at seven, so each gets a prefix
    // of its own length. substr() takes what there is when a header is shorter, even an empty one.
    const std::string_view bytes =
        std::string_view(c.bytes).substr(0, strict_header_bytes);
    EXPECT_EQ(strict_header_fault(bytes), c.line);
    // This file name starts with no number, so values that fall back on it are 0.
    const header_values values = read_header(
        std::string_view(c.bytes).substr(0, header_bytes_used), "RUN1.hdr");
    EXPECT_EQ(values.x_origin, c.lenient.x_origin);
    EXPECT_EQ(values.y_offset, c.lenient.y_offset);
    EXPECT_EQ(values.x_step, c.lenient.x_step);
    EXPECT_EQ(values.y_scale, c.lenient.y_scale);
  }
}

// A header that a strict reading refuses still converts as it reads, and
// its warning names the line, what it holds and the values taken; the
// line and the fault are those the strict reading finds.
TEST(HeaderWarning, NamesTheLineWhatItHoldsAndTheValuesTaken) {
  struct warning_case {
    const char* name;
    std::string bytes;
    // Text that starts with a number is kept apart from text without one: "0,02" is
    // not_only_number, as its 0 is read, while "abc" is no_number.
    header_fault_kind kind;
    std::string warning;  // "" where a strict reading takes the header
  };
  using k = header_fault_kind;
  // clang-format off
  const warning_case cases[] = {
      {"contract example: a word for x_step",
       strict_header("0\r\n0.5\r\nabc\r\n0.02\r\n512\r\n128\r\n"), k::no_number,
       "a.hdr, line 6: \"abc\" holds no number; x_step is 0"},
      {"a decimal comma", strict_header("0\n0.5\n1e-6\n0,02\n1\n2\n"),
       k::not_only_number,
       "a.hdr, line 7: \"0,02\" holds more than a number; y_scale is 0"},
      {"units after the number", strict_header("0\n0.5 V\n1e-6\n1\n1\n1\n"),
       k::not_only_number,
       "a.hdr, line 5: \"0.5 V\" holds more than a number; y_offset is 5.0e-001"},
      {"an empty header", "", k::missing,
       "a.hdr, line 1: missing; x_origin is 0, y_offset is 0, x_step is 0, "
       "y_scale is 0, read from the file's name"},
      {"a header of three lines", "a\nb\nc\n", k::missing,
       "a.hdr, line 4: missing; x_origin is 0, y_offset is 0, x_step is 0, "
       "y_scale is 0, read from the file's name"},
      {"a short header: five lines", strict_header("0\n0.25\n"), k::missing,
       "a.hdr, line 6: missing; x_step is 2.5e-001, y_scale is 2.5e-001, "
       "read again from line 5"},
      {"a header ending in line 5", strict_header("0\n0.25"), k::unended,
       "a.hdr, line 5: \"0.25\" ends the file without a line feed; "
       "x_step is 2.5e-001, y_scale is 2.5e-001, read again from line 5"},
      {"eight lines", strict_header("0\n0\n1\n1\n1\n"), k::missing,
       "a.hdr, line 9: missing"},
      {"a word for line 8", strict_header("0\n0\n1\n1\nx\n1\n"), k::no_integer,
       "a.hdr, line 8: \"x\" holds no integer, which is not used"},
      {"a fraction in line 9", strict_header("0\n0\n1\n1\n1\n1.5\n"),
       k::not_only_integer,
       "a.hdr, line 9: \"1.5\" holds more than an integer, which is not used"},
      {"a line 2 of 100 characters", "t\n" + std::string(100, 'u') + "\n",
       k::too_long, "a.hdr, line 2: longer than 79 bytes; the rest is read as "
       "line 3"},
      {"a line 4 of 100 characters",
       strict_header(std::string(99, ' ') + "5\n1\n1\n1\n1\n1\n"), k::too_long,
       "a.hdr, line 4: longer than 79 bytes; x_origin is 0 and the rest is "
       "read as line 5"},
      {"quotes, backslashes and control characters are quoted",
       strict_header("\"\\\x1b\n0\n1\n1\n1\n1\n"), k::no_number,
       "a.hdr, line 4: \"\\\"\\\\\\x1b\" holds no number; x_origin is 0"},
      {"a value that needs 17 digits",
       strict_header("0\n0\n0.1000000000000000055511151231257827 s\n1\n1\n1\n"),
       k::not_only_number, "a.hdr, line 6: \"0.1000000000000000055511151231257827 "
       "s\" holds more than a number; x_step is 1.0e-001"},
      {"a header the strict reading takes", strict_header("0\n0\n1\n1\n1\n1\n"),
       k::none, ""},
  };
  // clang-format on
  for (const warning_case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string_view bytes =
        std::string_view(c.bytes).substr(0, strict_header_bytes);
    // Gives the kind as well as the line; the line must agree with strict_header_fault(), so that
    // a warning and a strict refusal point to the same place.
    const header_fault fault = find_header_fault(bytes);
    EXPECT_EQ(fault.kind, c.kind);
    EXPECT_EQ(fault.line, strict_header_fault(bytes));
    // Without a fault there is no warning to build, so the case ends once the line is known to be
    // 0.
    if (c.warning.empty()) {
      EXPECT_EQ(fault.line, 0);
      continue;
    }
    // The warning quotes these values, so they have to come from the same bytes and file name as
    // the fault.
    const header_values values = read_header(bytes, "a.hdr");
    std::string text;
    header_warning_text("a.hdr", fault, values, text);
    // The whole text is compared, including how values are written: 0 as "0", others with two
    // digits and a three-digit exponent, so 0.5 is 5.0e-001. The program's own prefix and the line
    // end are not part of it.
    EXPECT_EQ(text, c.warning);
  }
}

}  // namespace
}  // namespace rec2csv
