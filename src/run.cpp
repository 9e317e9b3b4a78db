#include "run.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <string>

#include "cli.h"
#include "csv.h"
#include "header.h"

namespace rec2csv {

namespace {

// Each name gets a buffer of its own size, so a base name of any length the
// operating system accepts works.
std::string compose_name(const std::string& base_name, const char* suffix) {
  std::string name(base_name);
  name += suffix;
  return name;
}

bool exists(const std::string& name) {
  struct stat info;
  return stat(name.c_str(), &info) == 0;
}

// Opens an input file for reading. The open itself does not wait: a FIFO
// without a writer would otherwise hang the run; opened this way it reads as
// empty. Reads wait as usual afterwards.
std::FILE* open_input(const std::string& name) {
  const int fd = open(name.c_str(), O_RDONLY | O_NONBLOCK);
  if (fd < 0) return nullptr;
  const int flags = fcntl(fd, F_GETFL);
  std::FILE* stream = flags < 0 || fcntl(fd, F_SETFL, flags & ~O_NONBLOCK) < 0
                          ? nullptr
                          : fdopen(fd, "rb");
  if (!stream) close(fd);
  return stream;
}

// A report is written even where nobody reads it any more: a pipe whose
// reader has gone must not turn the run's status into a signal's.
void report(std::FILE* stream, const char* bytes, std::size_t length) {
  std::signal(SIGPIPE, SIG_IGN);
  std::fwrite(bytes, 1, length, stream);
  std::fflush(stream);
}

int fail(const char* message, const std::string& name) {
  std::string line(message);
  line += name;
  line += '\n';
  report(stdout, line.data(), line.size());
  return status_failure;
}

// Gives `name` the contents `bytes`, creating the file if need be; false when
// it cannot be opened, written or closed. An existing file is overwritten in
// place and then cut to the new length, instead of being emptied when it is
// opened: emptying makes the file system free the old blocks and allocate new
// ones, which costs several times more than the whole conversion. The result
// is the same: the same file with exactly the new bytes. After a failed
// write the file is cut to what was written, so it never mixes new lines
// with old ones.
bool replace_file(const std::string& name, const char* bytes,
                  std::size_t length) {
  const int fd = open(name.c_str(), O_WRONLY | O_CREAT, 0666);
  if (fd < 0) return false;
  bool ok = true;
  std::size_t done = 0;
  while (done < length) {
    const ssize_t n = write(fd, bytes + done, length - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      ok = false;
      break;
    }
    done += static_cast<std::size_t>(n);
  }
  // Only a regular file has a length to cut; a device such as /dev/null
  // takes the bytes as they are.
  struct stat info;
  if (fstat(fd, &info) != 0 ||
      (S_ISREG(info.st_mode) && ftruncate(fd, static_cast<off_t>(done)) != 0)) {
    ok = false;
  }
  if (close(fd) != 0) ok = false;
  return ok;
}

constexpr char cant_find[] = "ERROR: can't find file ";
constexpr char improper_data[] = "ERROR: improper data format in ";
constexpr char cant_write[] = "ERROR: can't write file ";
constexpr char overflow_report[] =
    "\r\nrun-time error M6104: MATH\r\n- floating-point error: overflow\r\n";

// A base name as tab completion gives it, with the header's or the sample
// file's ending, names the record without that ending, unless a header of
// the name as typed exists.
std::string record_base(const char* typed) {
  std::string base(typed);
  const std::size_t n = base.size();
  const bool has_ending = n >= 4 && (base.compare(n - 4, 4, ".hdr") == 0 ||
                                     base.compare(n - 4, 4, ".dat") == 0);
  if (!has_ending || exists(base + ".hdr")) return base;
  base.resize(n - 4);
  return exists(base + ".hdr") ? base : std::string(typed);
}

int convert_record(const std::string& base_name) {
  const std::string header_name = compose_name(base_name, ".hdr");
  std::FILE* header = open_input(header_name);
  if (!header) return fail(cant_find, header_name);
  header_values values;
  const header_read read = read_header(header, header_name.c_str(), values);
  std::fclose(header);
  if (read == header_read::failed) return fail(cant_find, header_name);

  const std::string sample_name = compose_name(base_name, ".dat");
  std::FILE* sample_file = open_input(sample_name);
  if (!sample_file) return fail(cant_find, sample_name);
  sample_block samples;
  const std::size_t got = std::fread(samples, 1, sample_count, sample_file);
  std::fclose(sample_file);
  if (got < sample_count) return fail(improper_data, sample_name);

  static csv_text text;
  build_csv(values, samples, text);

  const std::string csv_name = compose_name(base_name, ".csv");
  if (!replace_file(csv_name, text.bytes, text.length)) {
    return fail(cant_write, csv_name);
  }

  if (text.lines < sample_count) {
    report(stderr, overflow_report, sizeof overflow_report - 1);
    return status_overflow;
  }
  return status_success;
}

}  // namespace

int run(int argc, const char* const* argv) {
  const command_line line = parse_command_line(argc, argv);
  switch (line.what) {
    case action::help:
      report(stdout, usage_text.data(), usage_text.size());
      return status_success;
    case action::version:
      report(stdout, version_text.data(), version_text.size());
      return status_success;
    case action::no_record:
      report(stderr, usage_line.data(), usage_line.size());
      return status_failure;
    case action::convert:
      break;
  }
  int status = status_success;
  for (int i = line.first_base; i < argc; ++i) {
    const int record_status = convert_record(record_base(argv[i]));
    if (status == status_success) status = record_status;
  }
  return status;
}

}  // namespace rec2csv
