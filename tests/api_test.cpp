// The C interface: its values against the CSV text, its failures and its
// handling of the caller's buffers.
#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <limits>
#include <memory>
#include <random>
#include <string>

#include "numbers/number_text.h"
#include "rec2csv.h"
#include "scratch.h"

#ifndef _WIN32
#include <fcntl.h>
#include <grp.h>
#include <poll.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <thread>
#endif

namespace {

namespace fs = std::filesystem;

// Binary mode keeps line endings as they are on disk, so comparisons are byte for byte. A file
// that cannot be opened gives an empty string, not a failure.
std::string read_file(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), {}};
}

const std::string examples = REC2CSV_EXAMPLES;
const std::string test_data = REC2CSV_TEST_DATA;

using rec2csv_test::scratch;

// The lines the values give when each is written with the number text.
std::string lines_of(const rec2csv_record& r) {
  std::string text;
  char number[rec2csv::number_text_size];
  for (std::size_t k = 0; k < r.lines; ++k) {
    // format_scientific() returns the length it wrote, and append() takes that many characters, so
    // the buffer needs no terminator here.
    text.append(number, rec2csv::format_scientific(r.x[k], number));
    text += ',';
    text.append(number, rec2csv::format_scientific(r.y[k], number));
    text += '\n';
  }
  return text;
}

// Hands the library a buffer of the largest text size, then cuts it to the length reported. The
// check is an EXPECT because gtest's ASSERT macros return without a value and cannot be used in a
// function that returns one.
std::string csv_of(const rec2csv_record& r) {
  std::string text(REC2CSV_CSV_MAX, '\0');
  std::size_t length = 0;
  EXPECT_EQ(rec2csv_csv_text(&r, text.data(), text.size(), &length),
            REC2CSV_OK);
  text.resize(length);
  return text;
}

TEST(Interface, VersionAndExitStatus) {
  EXPECT_STREQ(rec2csv_version(), REC2CSV_PROJECT_VERSION);
  EXPECT_EQ(rec2csv_exit_status(REC2CSV_OK), 0);
  EXPECT_EQ(rec2csv_exit_status(REC2CSV_NOT_FOUND), 1);
  EXPECT_EQ(rec2csv_exit_status(REC2CSV_IMPROPER_DATA), 1);
  EXPECT_EQ(rec2csv_exit_status(REC2CSV_CANT_WRITE), 1);
  EXPECT_EQ(rec2csv_exit_status(REC2CSV_OVERFLOW), 132);
  // The interface's own failures, and a status it never gives.
  EXPECT_EQ(rec2csv_exit_status(REC2CSV_BUFFER_TOO_SMALL), 1);
  EXPECT_EQ(rec2csv_exit_status(REC2CSV_INVALID_ARGUMENT), 1);
  EXPECT_EQ(rec2csv_exit_status(99), 1);
}

TEST(Interface, ExampleRecordGivesTheCommandsValuesAndText) {
  // make_unique value-initializes the record, which zeroes its padding as well. The memcmp() below
  // compares whole structs, so both records have to start from the same bytes.
  const auto r = std::make_unique<rec2csv_record>();
  // The starting text shows that a success writes an empty message instead of leaving the buffer
  // alone.
  char message[200] = "unchanged";
  ASSERT_EQ(rec2csv_read_files((examples + "/RUN1").c_str(), r.get(), message,
                               sizeof message),
            REC2CSV_OK);
  EXPECT_STREQ(message, "");
  EXPECT_EQ(r->lines, 512u);
  EXPECT_EQ(r->y[0], -0.5);
  EXPECT_EQ(r->x[1], 1e-6);
  EXPECT_EQ(r->y_scale, 0.02);
  EXPECT_STREQ(r->text[0], "RUN1 example record");
  EXPECT_EQ(r->text_lengths[0], 19u);
  const std::string expected = read_file(test_data + "/RUN1.csv");
  // Two separate checks against one file: lines_of() formats the x and y values of the record
  // itself, while csv_of() takes the text the library builds from them.
  EXPECT_EQ(lines_of(*r), expected);
  EXPECT_EQ(csv_of(*r), expected);

  // From the bytes, the same record.
  const std::string header = read_file(examples + "/RUN1.hdr");
  const std::string codes = read_file(examples + "/RUN1.dat");
  const auto b = std::make_unique<rec2csv_record>();
  ASSERT_EQ(rec2csv_read(header.data(), header.size(), "RUN1.hdr",
                         reinterpret_cast<const unsigned char*>(codes.data()),
                         codes.size(), "RUN1.dat", b.get(), nullptr, 0),
            REC2CSV_OK);
  // Compares every byte, so the record may hold nothing that depends on where its input came from,
  // such as a file name or a pointer.
  EXPECT_EQ(std::memcmp(r.get(), b.get(), sizeof *r), 0);

  // The text holds record->lines lines, never more than the values make.
  for (const std::size_t lines : {0u, 1u, 10u, 511u, 600u}) {
    SCOPED_TRACE(lines);
    b->lines = lines;
    std::size_t cut = 0;
    // Each turn moves `cut` just past one more line feed, giving the length of the first `lines`
    // lines. With 0 lines it stays 0 and the expected text is empty; 600 is capped at the 512
    // lines that exist.
    for (std::size_t k = 0; k < std::min<std::size_t>(lines, 512); ++k) {
      cut = expected.find('\n', cut) + 1;
    }
    EXPECT_EQ(csv_of(*b), expected.substr(0, cut));
  }
}

TEST(Interface, HeaderContractExample) {
  const std::string header = "RUN1\n\n\n0\n0.5\n1e-6\n0.02\n";
  const unsigned char codes[512] = {};
  const auto r = std::make_unique<rec2csv_record>();
  ASSERT_EQ(rec2csv_read(header.data(), header.size(), nullptr, codes, 512,
                         nullptr, r.get(), nullptr, 0),
            REC2CSV_OK);
  EXPECT_EQ(r->lines, 512u);
  // Code 0 lies 128 below the code that stands for zero, and the offset is subtracted: -128 * 0.02
  // - 0.5 = -3.06.
  EXPECT_EQ(r->y[0], -3.06);  // plain doubles give -3.0600000000000005
  EXPECT_EQ(r->x[511], 0.000511);
  // The first line is 23 characters long: 10 for x, a comma, 11 for y with its sign, and the line
  // feed.
  EXPECT_EQ(csv_of(*r).substr(0, 23), "0.000e+000,-3.060e+000\n");
}

// A value beyond the double range stops the lines where the command stops
// its CSV file; a header of three lines takes its values from its name.
TEST(Interface, OverflowAndShortHeader) {
  // In the first case code 255 gives 127 * 1e308, too large at sample 0. In the second, x grows by
  // 1e306 a sample: 179e306 is still below the largest double, about 1.797e308, and 180e306 is
  // not, so 180 lines remain. In the third, 1e999 is itself beyond the range, so no line is left.
  struct overflow_case {
    const char* header;
    const char* header_name;
    unsigned char first_code;
    std::size_t lines;
  } cases[] = {
      {"a\nb\nc\n0\n0\n1\n1e308\n", "", 255, 0},
      {"a\nb\nc\n0\n0\n1e306\n1\n", "", 128, 180},
      {"a\nb\nc\n1e999\n0\n1\n1\n", "", 128, 0},
      {"a\nb\nc\n", "1e308.hdr", 0, 0},
      {"a\nb\nc\n", "12.hdr", 0, 512},
  };
  for (const overflow_case& c : cases) {
    SCOPED_TRACE(c.header);
    unsigned char codes[512];
    // Code 128 scales to zero whatever y_scale is, so after the first sample only x or the offsets
    // can push a value out of range.
    std::memset(codes, 128, sizeof codes);
    codes[0] = c.first_code;
    const auto r = std::make_unique<rec2csv_record>();
    char message[100];
    const int status =
        rec2csv_read(c.header, std::strlen(c.header), c.header_name, codes, 512,
                     "", r.get(), message, sizeof message);
    EXPECT_EQ(r->lines, c.lines);
    // Only the case named 12.hdr reaches 512 lines, and its x step of 12 shows that the number
    // came from the name.
    if (c.lines == 512) {
      EXPECT_EQ(status, REC2CSV_OK);
      EXPECT_EQ(r->x_step, 12.0);
    } else {
      EXPECT_EQ(status, REC2CSV_OVERFLOW);
      EXPECT_STREQ(message,
                   "\r\nrun-time error M6104: MATH\r\n"
                   "- floating-point error: overflow\r\n");
    }
    // From the sample that overflowed to the end, both arrays must read as zero. ASSERT_EQ stops
    // at the first wrong one rather than reporting up to 512 of them.
    for (std::size_t k = r->lines; k < 512; ++k) {
      ASSERT_EQ(r->x[k], 0.0);
      ASSERT_EQ(r->y[k], 0.0);
    }
    const std::string text = csv_of(*r);
    EXPECT_EQ(text, lines_of(*r));
    EXPECT_EQ(
        static_cast<std::size_t>(std::count(text.begin(), text.end(), '\n')),
        c.lines);
  }
}

TEST(Interface, FailuresGiveTheCommandsMessages) {
  const std::string dir = scratch("rec2csv_api_test");
  // A folder called H.csv takes the name the CSV file of record H would need. H has no header yet,
  // so in the loop below it still fails as not found, before the CSV name matters.
  fs::create_directories(dir + "/H.csv");
  // The temporary stream is closed at the end of the statement, so the bytes are on disk before
  // the library opens the file.
  std::ofstream(dir + "/S.hdr") << "a\nb\nc\n0\n0\n1\n1\n";
  // 511 bytes is one short of the 512 samples a record needs.
  std::ofstream(dir + "/S.dat") << std::string(511, 'x');
  std::ofstream(dir + "/H.dat") << std::string(512, 'x');
  const auto r = std::make_unique<rec2csv_record>();
  struct failure_case {
    std::string base;
    int status;
    std::string message;
  } cases[] = {
      {dir + "/NONE", REC2CSV_NOT_FOUND,
       "ERROR: can't find file " + dir + "/NONE.hdr\n"},
      {dir + "/H", REC2CSV_NOT_FOUND,
       "ERROR: can't find file " + dir + "/H.hdr\n"},
      {dir + "/S", REC2CSV_IMPROPER_DATA,
       "ERROR: improper data format in " + dir + "/S.dat\n"},
  };
  for (const failure_case& c : cases) {
    SCOPED_TRACE(c.base);
    char message[REC2CSV_MESSAGE_MAX];
    EXPECT_EQ(
        rec2csv_read_files(c.base.c_str(), r.get(), message, sizeof message),
        c.status);
    EXPECT_EQ(message, c.message);
    // Starting from 7 shows that a failed conversion sets the count to 0 itself.
    std::size_t lines = 7;
    EXPECT_EQ(
        rec2csv_convert(c.base.c_str(), 0, &lines, message, sizeof message),
        c.status);
    EXPECT_EQ(message, c.message);
    EXPECT_EQ(lines, 0u);
    // A message is cut to the buffer, and always terminated.
    char small[8] = "xxxxxxx";
    // Told of 5 bytes out of 8, the call may write four characters and the terminator. The `x` at
    // index 5 must survive, which shows that nothing is written past the stated size.
    EXPECT_EQ(rec2csv_read_files(c.base.c_str(), r.get(), small, 5), c.status);
    EXPECT_STREQ(small, "ERRO");
    EXPECT_EQ(small[5], 'x');
  }
  // A directory where the CSV file would go cannot be written.
  std::ofstream(dir + "/H.hdr") << "a\nb\nc\n0\n0\n1\n1\n";
  char message[REC2CSV_MESSAGE_MAX];
  // With its header now in place, H can be read, and the conversion gets as far as the folder that
  // blocks its CSV name.
  EXPECT_EQ(rec2csv_convert((dir + "/H").c_str(), 0, nullptr, message,
                            sizeof message),
            REC2CSV_CANT_WRITE);
  EXPECT_EQ(std::string(message),
            "ERROR: can't write file " + dir + "/H.csv\n");
  // Rewritten with exactly 512 bytes, S turns from the improper-data case into a record that
  // converts.
  std::ofstream(dir + "/S.dat") << std::string(512, 'x');
  std::size_t lines = 0;
  // The second argument, 1, asks for the picture too; the search for "<svg" in S.svg below depends
  // on it.
  EXPECT_EQ(
      rec2csv_convert((dir + "/S").c_str(), 1, &lines, message, sizeof message),
      REC2CSV_OK);
  EXPECT_EQ(lines, 512u);
  EXPECT_STREQ(message, "");
  ASSERT_EQ(rec2csv_read_files((dir + "/S").c_str(), r.get(), nullptr, 0),
            REC2CSV_OK);
  EXPECT_EQ(read_file(dir + "/S.csv"), csv_of(*r));
  // A name as tab completion gives it names the record.
  const auto completed = std::make_unique<rec2csv_record>();
  ASSERT_EQ(
      rec2csv_read_files((dir + "/S.hdr").c_str(), completed.get(), nullptr, 0),
      REC2CSV_OK);
  EXPECT_EQ(std::memcmp(r.get(), completed.get(), sizeof *r), 0);
  EXPECT_NE(read_file(dir + "/S.svg").find("<svg"), std::string::npos);
  fs::remove_all(dir);
}

// The system's reason for a failure, which the calls ending in _reason give
// beside the message: a missing header or sample file, a CSV name that a
// folder holds, and none for a failure of the data or a success.
TEST(Interface, FailuresGiveTheSystemsReason) {
  const std::string dir = scratch("rec2csv_api_reason_test");
  fs::copy_file(examples + "/RUN1.hdr", dir + "/H.hdr");
  fs::copy_file(examples + "/RUN1.dat", dir + "/H.dat");
  fs::create_directories(dir + "/H.csv");
  fs::copy_file(examples + "/RUN1.hdr", dir + "/S.hdr");
  std::ofstream(dir + "/S.dat") << std::string(511, 'x');
  fs::copy_file(examples + "/RUN1.hdr", dir + "/D.hdr");
  fs::copy_file(examples + "/RUN1.hdr", dir + "/OK.hdr");
  fs::copy_file(examples + "/RUN1.dat", dir + "/OK.dat");
  // Windows refuses to put a file where a folder is as access denied.
#ifdef _WIN32
  const int folder_in_the_way = EACCES;
#else
  // POSIX systems report EISDIR when a folder is opened for writing or a plain file is renamed
  // over it.
  const int folder_in_the_way = EISDIR;
#endif
  const auto r = std::make_unique<rec2csv_record>();
  // Reading and converting have separate expectations because H reads well and fails only when its
  // CSV file is to be written. S expects reason 0: its file opened and was read, and only its
  // length is wrong.
  struct reason_case {
    std::string base;
    int read_status;  // rec2csv_read_files_reason()'s, and its reason
    int read_reason;
    int convert_status;  // rec2csv_convert_reason()'s, and its reason
    int convert_reason;
    std::string message;  // the conversion's
  } cases[] = {
      {dir + "/NONE", REC2CSV_NOT_FOUND, ENOENT, REC2CSV_NOT_FOUND, ENOENT,
       "ERROR: can't find file " + dir + "/NONE.hdr\n"},
      {dir + "/D", REC2CSV_NOT_FOUND, ENOENT, REC2CSV_NOT_FOUND, ENOENT,
       "ERROR: can't find file " + dir + "/D.dat\n"},
      {dir + "/H", REC2CSV_OK, 0, REC2CSV_CANT_WRITE, folder_in_the_way,
       "ERROR: can't write file " + dir + "/H.csv\n"},
      {dir + "/S", REC2CSV_IMPROPER_DATA, 0, REC2CSV_IMPROPER_DATA, 0,
       "ERROR: improper data format in " + dir + "/S.dat\n"},
      {dir + "/OK", REC2CSV_OK, 0, REC2CSV_OK, 0, ""},
  };
  for (const reason_case& c : cases) {
    SCOPED_TRACE(c.base);
    char message[REC2CSV_MESSAGE_MAX];
    // The value -1 is no expected reason, so a call that left the variable alone would be noticed,
    // even where 0 is due. It is set again before each later call.
    int reason = -1;
    EXPECT_EQ(rec2csv_read_files_reason(c.base.c_str(), 0, r.get(), message,
                                        sizeof message, &reason),
              c.read_status);
    EXPECT_EQ(reason, c.read_reason) << std::strerror(reason);
    reason = -1;
    // Strict reading must give the same results here, since every header in this folder is a copy
    // of RUN1.hdr, which is well formed.
    EXPECT_EQ(rec2csv_read_files_reason(c.base.c_str(), REC2CSV_STRICT, r.get(),
                                        message, sizeof message, &reason),
              c.read_status);
    EXPECT_EQ(reason, c.read_reason) << std::strerror(reason);
    reason = -1;
    std::size_t lines = 7;
    EXPECT_EQ(rec2csv_convert_reason(c.base.c_str(), 0, 4, &lines, message,
                                     sizeof message, &reason),
              c.convert_status);
    EXPECT_EQ(reason, c.convert_reason) << std::strerror(reason);
    EXPECT_EQ(message, c.message);
    // The reason is optional.
    EXPECT_EQ(rec2csv_convert_reason(c.base.c_str(), 0, 4, nullptr, nullptr, 0,
                                     nullptr),
              c.convert_status);
  }
  // Many records, each with its own reason.
  const char* bases[] = {cases[0].base.c_str(), cases[1].base.c_str(),
                         cases[3].base.c_str(), cases[4].base.c_str()};
  // An entry that still holds -1 afterwards belongs to a record the callback was not called for.
  struct outcome {
    int status = -1;
    int reason = -1;
  } outcomes[4];
  // A lambda without captures converts to the plain function pointer a C interface takes, so the
  // results array travels through `context`. Each record writes the slot of its own index, which
  // makes the order of the calls irrelevant.
  const auto keep = [](void* context, size_t index, int status, int reason,
                       const rec2csv_record*, const char*) {
    static_cast<outcome*>(context)[index] = {status, reason};
  };
  ASSERT_EQ(rec2csv_read_many_reasons(bases, 4, 0, 2, keep, outcomes),
            REC2CSV_OK);
  for (std::size_t i = 0; i < 4; ++i) {
    // Maps the four names back to the table without H: 0 and 1 stay as they are, 2 and 3 become 3
    // and 4.
    const reason_case& c = cases[i < 2 ? i : i + 1];
    EXPECT_EQ(outcomes[i].status, c.read_status) << c.base;
    EXPECT_EQ(outcomes[i].reason, c.read_reason) << c.base;
  }
  EXPECT_EQ(rec2csv_read_many_reasons(bases, 4, 0, 2, nullptr, nullptr),
            REC2CSV_INVALID_ARGUMENT);
  int reason = -1;
  // The flags value 4 is refused as an argument. No system call failed, so the reason goes from -1
  // to 0.
  EXPECT_EQ(
      rec2csv_read_files_reason(bases[0], 4, r.get(), nullptr, 0, &reason),
      REC2CSV_INVALID_ARGUMENT);
  EXPECT_EQ(reason, 0);
  fs::remove_all(dir);
}

TEST(Interface, BuffersAndArguments) {
  const auto r = std::make_unique<rec2csv_record>();
  ASSERT_EQ(
      rec2csv_read_files((examples + "/RUN1").c_str(), r.get(), nullptr, 0),
      REC2CSV_OK);
  const std::string full = csv_of(*r);
  // One byte too few, filled with `#`: the call must fail without writing a partial text, yet
  // still report the full length, from which a caller can size a second attempt.
  std::string text(full.size() - 1, '#');
  std::size_t length = 0;
  EXPECT_EQ(rec2csv_csv_text(r.get(), text.data(), text.size(), &length),
            REC2CSV_BUFFER_TOO_SMALL);
  EXPECT_EQ(length, full.size());
  EXPECT_EQ(text, std::string(full.size() - 1, '#'));
  // A null buffer of size 0 is a valid way to ask for the length alone, unlike a null record or a
  // null length pointer, which the next two calls show to be invalid arguments.
  EXPECT_EQ(rec2csv_csv_text(r.get(), nullptr, 0, &length),
            REC2CSV_BUFFER_TOO_SMALL);
  EXPECT_EQ(rec2csv_csv_text(nullptr, text.data(), text.size(), &length),
            REC2CSV_INVALID_ARGUMENT);
  EXPECT_EQ(rec2csv_csv_text(r.get(), text.data(), text.size(), nullptr),
            REC2CSV_INVALID_ARGUMENT);
  char message[100];
  EXPECT_EQ(rec2csv_read_files(nullptr, r.get(), message, sizeof message),
            REC2CSV_INVALID_ARGUMENT);
  EXPECT_NE(message[0], '\0');
  // A null header is refused here because its length is 3. With length 0, as in the loop below, it
  // counts as an empty header and the call goes on to judge the samples.
  EXPECT_EQ(rec2csv_read(nullptr, 3, "", nullptr, 0, "", r.get(), message,
                         sizeof message),
            REC2CSV_INVALID_ARGUMENT);
  EXPECT_EQ(rec2csv_convert(nullptr, 0, nullptr, message, sizeof message),
            REC2CSV_INVALID_ARGUMENT);
  // Fewer codes than samples are a short sample file, and none of them is
  // read: each count is given a buffer of exactly that many bytes, so that
  // a read past it is caught where a sanitizer looks.
  for (const std::size_t count : {std::size_t{0}, std::size_t{511}}) {
    SCOPED_TRACE(count);
    const auto codes = std::make_unique<unsigned char[]>(count);
    EXPECT_EQ(
        rec2csv_read(nullptr, 0, nullptr, count == 0 ? nullptr : codes.get(),
                     count, "X.dat", r.get(), message, sizeof message),
        REC2CSV_IMPROPER_DATA);
    EXPECT_STREQ(message, "ERROR: improper data format in X.dat\n");
  }
}

// Like csv_of(), but with the larger buffer bound, since a text of up to 17 digits a value is
// longer than the default one.
std::string csv_digits_of(const rec2csv_record& r, int digits) {
  std::string text(REC2CSV_CSV_DIGITS_MAX, '\0');
  std::size_t length = 0;
  EXPECT_EQ(
      rec2csv_csv_text_digits(&r, digits, text.data(), text.size(), &length),
      REC2CSV_OK);
  text.resize(length);
  return text;
}

TEST(Interface, DigitsAndStrictReading) {
  const auto r = std::make_unique<rec2csv_record>();
  ASSERT_EQ(
      rec2csv_read_files((examples + "/RUN1").c_str(), r.get(), nullptr, 0),
      REC2CSV_OK);
  // Four digits is the default, so both calls must give the same text.
  EXPECT_EQ(csv_digits_of(*r, 4), csv_of(*r));
  EXPECT_EQ(csv_digits_of(*r, 17), read_file(test_data + "/RUN1_digits17.csv"));
  EXPECT_EQ(csv_digits_of(*r, 2), read_file(test_data + "/RUN1_digits2.csv"));
  std::size_t length = 0;
  char small[10];
  // Digits run from 2 to 17, both of which succeed above; 1 and 18 are the nearest values outside.
  for (const int digits : {1, 18, -4}) {
    EXPECT_EQ(
        rec2csv_csv_text_digits(r.get(), digits, small, sizeof small, &length),
        REC2CSV_INVALID_ARGUMENT);
  }
  EXPECT_EQ(rec2csv_csv_text_digits(r.get(), 17, small, sizeof small, &length),
            REC2CSV_BUFFER_TOO_SMALL);
  EXPECT_EQ(length, read_file(test_data + "/RUN1_digits17.csv").size());

  // The contract example of 17 digits.
  const auto h = std::make_unique<rec2csv_record>();
  const std::string lenient = "RUN1\n\n\n0\n0.5\n1e-6\n0.02\n";
  // One byte longer than a record, so that the strict call below that passes REC2CSV_SAMPLES + 1
  // still points at that many real bytes.
  const unsigned char zeros[REC2CSV_SAMPLES + 1] = {};
  ASSERT_EQ(rec2csv_read(lenient.data(), lenient.size(), "RUN1.hdr", zeros,
                         REC2CSV_SAMPLES, "RUN1.dat", h.get(), nullptr, 0),
            REC2CSV_OK);
  // With 17 digits the double nearest to -3.06 shows its last place. The 49 characters are 23 for
  // x, a comma, 24 for y with its sign, and the line feed.
  EXPECT_EQ(csv_digits_of(*h, 17).substr(0, 49),
            "0.0000000000000000e+000,-3.0600000000000001e+000\n");

  // Strict reading, from bytes and from files, with the command's messages.
  char message[200];
  const std::string comma = "A\nB\nC\n0\n0,5\n1e-6\n0.02\n512\n128\n";
  EXPECT_EQ(rec2csv_read_strict(comma.data(), comma.size(), "RUN1.hdr", zeros,
                                REC2CSV_SAMPLES, "RUN1.dat", h.get(), message,
                                sizeof message),
            REC2CSV_IMPROPER_HEADER);
  EXPECT_STREQ(message, "ERROR: improper header format in RUN1.hdr, line 5\n");
  EXPECT_EQ(rec2csv_exit_status(REC2CSV_IMPROPER_HEADER), 1);
  EXPECT_EQ(rec2csv_read(comma.data(), comma.size(), "RUN1.hdr", zeros,
                         REC2CSV_SAMPLES, "RUN1.dat", h.get(), nullptr, 0),
            REC2CSV_OK);
  EXPECT_EQ(h->y_offset, 0.0);
  const std::string good = "A\nB\nC\n0\n0.5\n1e-6\n0.02\n512\n128\n";
  // The header is good and there is one sample too many: strict reading wants exactly 512 bytes,
  // so the extra one makes the data improper.
  EXPECT_EQ(rec2csv_read_strict(good.data(), good.size(), "RUN1.hdr", zeros,
                                REC2CSV_SAMPLES + 1, "RUN1.dat", h.get(),
                                message, sizeof message),
            REC2CSV_IMPROPER_DATA);
  EXPECT_STREQ(message, "ERROR: improper data format in RUN1.dat\n");
  EXPECT_EQ(rec2csv_read_strict(good.data(), good.size(), "RUN1.hdr", zeros,
                                REC2CSV_SAMPLES, "RUN1.dat", h.get(), message,
                                sizeof message),
            REC2CSV_OK);
  EXPECT_EQ(h->y_offset, 0.5);

  const std::string dir = scratch("rec2csv_api_digits_test");
  std::ofstream(dir + "/S.hdr", std::ios::binary)
      << read_file(examples + "/RUN1.hdr");
  std::ofstream(dir + "/S.dat", std::ios::binary)
      << read_file(examples + "/RUN1.dat");
  std::ofstream(dir + "/T.hdr", std::ios::binary) << comma;
  std::ofstream(dir + "/T.dat", std::ios::binary)
      << read_file(examples + "/RUN1.dat");
  // An earlier result under the CSV name. The strict conversion of T fails on its header, and the
  // check further down shows that this file keeps its content.
  std::ofstream(dir + "/T.csv", std::ios::binary) << "old\n";
  EXPECT_EQ(
      rec2csv_read_files_strict((dir + "/S").c_str(), h.get(), nullptr, 0),
      REC2CSV_OK);
  EXPECT_EQ(rec2csv_read_files_strict((dir + "/T").c_str(), h.get(), message,
                                      sizeof message),
            REC2CSV_IMPROPER_HEADER);
  EXPECT_EQ(std::string(message),
            "ERROR: improper header format in " + dir + "/T.hdr, line 5\n");
  std::size_t lines = 1;
  EXPECT_EQ(rec2csv_convert_with((dir + "/T").c_str(), REC2CSV_STRICT, 4,
                                 &lines, message, sizeof message),
            REC2CSV_IMPROPER_HEADER);
  EXPECT_EQ(lines, 0u);
  EXPECT_EQ(read_file(dir + "/T.csv"), "old\n");
  EXPECT_EQ(
      rec2csv_convert_with((dir + "/S").c_str(), REC2CSV_STRICT | REC2CSV_PLOT,
                           17, &lines, message, sizeof message),
      REC2CSV_OK);
  EXPECT_EQ(lines, 512u);
  EXPECT_EQ(read_file(dir + "/S.csv"),
            read_file(test_data + "/RUN1_digits17.csv"));
  EXPECT_TRUE(fs::exists(dir + "/S.svg"));
  // `lines` still holds 512 from the conversion before, so the 0 checked next shows that a refused
  // argument resets the count as well.
  EXPECT_EQ(rec2csv_convert_with((dir + "/S").c_str(), 0, 18, &lines, message,
                                 sizeof message),
            REC2CSV_INVALID_ARGUMENT);
  EXPECT_EQ(lines, 0u);
  fs::remove_all(dir);
}

}  // namespace

#ifndef _WIN32
namespace {

// The library never ends its host: a conversion onto the caller's own FIFO
// whose reader goes away mid-text fails as a CSV that cannot be written,
// with SIGPIPE in its default state, and leaves no SIGPIPE pending. Run in
// a child process, which the signal would end.
// The warning the command prints, as a value: from a header's bytes and
// from a record's files, empty where there is none, cut to fit.
TEST(Interface, WarningsAreTheCommandsAsValues) {
  char warning[REC2CSV_MESSAGE_MAX];
  const std::string word = "A\nB\nC\n0\n0.5\nabc\n0.02\n512\n128\n";
  EXPECT_EQ(rec2csv_header_warning(word.data(), word.size(), "RUN1.hdr",
                                   warning, sizeof warning),
            REC2CSV_OK);
  EXPECT_STREQ(warning,
               "RUN1.hdr, line 6: \"abc\" holds no number; x_step is 0");
  const std::string good = word.substr(0, 12) + "1e-6\n0.02\n512\n128\n";
  EXPECT_EQ(rec2csv_header_warning(good.data(), good.size(), "RUN1.hdr",
                                   warning, sizeof warning),
            REC2CSV_OK);
  EXPECT_STREQ(warning, "");
  // Empty header, no name and room for 8 bytes: the warning starts with the empty name, so the
  // seven characters that fit are ", line ".
  EXPECT_EQ(rec2csv_header_warning(nullptr, 0, nullptr, warning, 8),
            REC2CSV_OK);
  EXPECT_STREQ(warning, ", line ");
  EXPECT_EQ(
      rec2csv_header_warning(nullptr, 3, "R.hdr", warning, sizeof warning),
      REC2CSV_INVALID_ARGUMENT);
  EXPECT_EQ(
      rec2csv_header_warning(word.data(), word.size(), "R.hdr", nullptr, 0),
      REC2CSV_OK);

  const fs::path dir = fs::temp_directory_path() / "rec2csv_api_warning_test";
  fs::create_directories(dir);
  const auto write = [](const fs::path& path, const std::string& bytes) {
    std::ofstream(path, std::ios::binary) << bytes;
  };
  write(dir / "W.hdr", word);
  write(dir / "W.dat", std::string(REC2CSV_SAMPLES, '\x80'));
  // F gets the same faulty header but no sample file, so the absence of a warning for it comes
  // from the failed read and not from a good header.
  write(dir / "F.hdr", word);
  const std::string base = (dir / "W").generic_string();
  EXPECT_EQ(rec2csv_files_warning(base.c_str(), warning, sizeof warning),
            REC2CSV_OK);
  EXPECT_EQ(std::string(warning),
            base + ".hdr, line 6: \"abc\" holds no number; x_step is 0");
  // A record that cannot be read has no warning, as the command prints none.
  EXPECT_EQ(rec2csv_files_warning((dir / "F").generic_string().c_str(), warning,
                                  sizeof warning),
            REC2CSV_OK);
  EXPECT_STREQ(warning, "");
  EXPECT_EQ(rec2csv_files_warning((examples + "/RUN1").c_str(), warning,
                                  sizeof warning),
            REC2CSV_OK);
  EXPECT_STREQ(warning, "");
  EXPECT_EQ(rec2csv_files_warning(nullptr, warning, sizeof warning),
            REC2CSV_INVALID_ARGUMENT);
  fs::remove_all(dir);
}

// A folder that refuses the caller's writes: the conversion fails with
// EACCES as its reason. Root writes anywhere, so as root the call runs in
// a child that is nobody.
TEST(Interface, ARefusedWriteGivesItsReason) {
  const std::string dir = scratch("rec2csv_api_refused_test");
  fs::copy_file(examples + "/RUN1.hdr", dir + "/R.hdr");
  fs::copy_file(examples + "/RUN1.dat", dir + "/R.dat");
  // Without write permission on the folder no file can be created in it, while the header and
  // samples stay readable.
  ASSERT_EQ(chmod(dir.c_str(), 0555), 0);
  const pid_t child = fork();
  if (child == 0) {
    const gid_t nobody = 65534;
    // The order matters: the supplementary groups and the group id go first, because a process
    // that has given up root's user id may no longer change them.
    if (geteuid() == 0 &&
        (setgroups(0, nullptr) != 0 || setresgid(nobody, nobody, nobody) != 0 ||
         setresuid(nobody, nobody, nobody) != 0)) {
      _exit(2);
    }
    char message[REC2CSV_MESSAGE_MAX];
    int reason = 0;
    const int status = rec2csv_convert_reason(
        (dir + "/R").c_str(), 0, 4, nullptr, message, sizeof message, &reason);
    const std::string said = "ERROR: can't write file " + dir + "/R.csv\n";
    // A failed gtest check in the child would not reach the parent, so the outcome travels as an
    // exit code, 3 to 5 for the first thing that differs. _exit() also skips the exit handlers and
    // stream flushing inherited from the parent.
    _exit(status != REC2CSV_CANT_WRITE ? 3
          : message != said            ? 4
          : reason != EACCES           ? 5
                                       : 0);
  }
  int wait_status = 0;
  ASSERT_EQ(waitpid(child, &wait_status, 0), child);
  // Write permission has to come back before remove_all(), which cannot delete entries from a
  // read-only folder unless run by root. The child has ended by now, so its conversion saw the
  // folder locked throughout.
  ASSERT_EQ(chmod(dir.c_str(), 0700), 0);
  EXPECT_TRUE(WIFEXITED(wait_status));
  EXPECT_EQ(WEXITSTATUS(wait_status), 0)
      << "2: could not become nobody; 3: another status; 4: another "
         "message; 5: another reason";
  EXPECT_FALSE(fs::exists(dir + "/R.csv"));
  fs::remove_all(dir);
}

// The child plays both parts: it opens the read end of the FIFO itself, a thread reads a little
// and closes it, and the conversion writes to the other end in the meantime. The parent judges
// only how the child ended.
TEST(Interface, AReaderThatGoesAwayEndsNoHost) {
  namespace fs = std::filesystem;
  const std::string dir = scratch("rec2csv_api_pipe_test");
  fs::copy_file(examples + "/RUN1.hdr", dir + "/P.hdr");
  fs::copy_file(examples + "/RUN1.dat", dir + "/P.dat");
  const std::string fifo = dir + "/P.csv";
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  const pid_t child = fork();
  if (child == 0) {
    // The default action of SIGPIPE ends the process. Setting it here keeps an inherited "ignore"
    // from hiding a signal that gets through.
    signal(SIGPIPE, SIG_DFL);
    // A reader with a page of buffer takes 100 bytes, once the conversion
    // writes, and goes away while the writer waits for room.
    const int reader = open(fifo.c_str(), O_RDONLY | O_NONBLOCK);
    // A nonblocking open for reading succeeds without a writer, and with a reader present the
    // conversion can open its end at once. The text has 512 lines of at least 22 characters, over
    // 11000 bytes, so a pipe of 4096 cannot take it whole and the writer has to wait.
    if (reader < 0 || fcntl(reader, F_SETPIPE_SZ, 4096) < 0) _exit(2);
    std::thread brief([reader] {
      char bytes[100];
      // Before a writer has opened the FIFO, a read would return 0 at once, so the thread waits
      // for data first. After 60 seconds without any it closes the reader all the same, and join()
      // below can return.
      pollfd readable{reader, POLLIN, 0};
      if (poll(&readable, 1, 60000) == 1) {
        static_cast<void>(read(reader, bytes, sizeof bytes));
      }
      // This closes the only read end. Writes to the FIFO from here on fail with EPIPE and raise
      // SIGPIPE.
      close(reader);
    });
    char message[REC2CSV_MESSAGE_MAX];
    const int status = rec2csv_convert((dir + "/P").c_str(), 0, nullptr,
                                       message, sizeof message);
    brief.join();
    // A signal that was raised while blocked stays pending and would strike once the host unblocks
    // it. Exit code 3 reports that case; 4 stands for a wrong status or message.
    sigset_t pending;
    sigpending(&pending);
    if (sigismember(&pending, SIGPIPE) == 1) _exit(3);
    const std::string said = "ERROR: can't write file " + dir + "/P.csv\n";
    _exit(status == REC2CSV_CANT_WRITE && message == said ? 0 : 4);
  }
  int wait_status = 0;
  ASSERT_EQ(waitpid(child, &wait_status, 0), child);
  // A child killed by SIGPIPE has not exited normally, so this check tells that apart from a
  // nonzero exit code. The signal number is formatted only when the check fails.
  EXPECT_TRUE(WIFEXITED(wait_status))
      << "ended by signal " << WTERMSIG(wait_status);
  EXPECT_EQ(WEXITSTATUS(wait_status), 0);
  fs::remove_all(dir);
}

}  // namespace
#endif
