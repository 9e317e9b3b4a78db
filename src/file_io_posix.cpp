#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>

#include "file_io.h"

namespace rec2csv {

void prepare_process() {
  std::signal(SIGPIPE, SIG_IGN);
  std::signal(SIGXFSZ, SIG_IGN);
}

std::span<const char* const> utf8_arguments(int argc, char** argv) {
  return {argv, static_cast<std::size_t>(argc)};
}

bool exists(const char* name) {
  struct stat info;
  return stat(name, &info) == 0;
}

namespace {

// Writes as much of `bytes` as the file takes; the count written.
std::size_t write_all(int fd, std::string_view bytes) {
  std::size_t done = 0;
  while (done < bytes.size()) {
    const ssize_t n = write(fd, bytes.data() + done, bytes.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    done += static_cast<std::size_t>(n);
  }
  return done;
}

}  // namespace

read_result read_start(const char* name, std::span<std::byte> buffer) {
  // O_NONBLOCK keeps the open from waiting for a FIFO's writer; it is
  // cleared at once, so the reads wait as usual.
  const int fd = open(name, O_RDONLY | O_NONBLOCK);
  if (fd < 0) return {false, false, 0};
  read_result result{true, false, 0};
  const int flags = fcntl(fd, F_GETFL);
  if (flags < 0 || fcntl(fd, F_SETFL, flags & ~O_NONBLOCK) < 0) {
    result.failed = true;
  }
  while (!result.failed && result.length < buffer.size()) {
    const ssize_t n =
        read(fd, buffer.data() + result.length, buffer.size() - result.length);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) result.failed = true;
    if (n <= 0) break;
    result.length += static_cast<std::size_t>(n);
  }
  close(fd);
  return result;
}

// An existing file is overwritten in place and then cut to the new length,
// instead of being emptied when it is opened: emptying makes the file system
// free the old blocks and allocate new ones, which costs several times more
// than the whole conversion. After a failed write the file is cut to what
// was written, so it never mixes new lines with old ones.
bool replace_file(const char* name, std::string_view bytes) {
  const int fd = open(name, O_WRONLY | O_CREAT, 0666);
  if (fd < 0) return false;
  const std::size_t done = write_all(fd, bytes);
  bool ok = done == bytes.size();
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

void report(report_stream stream, std::string_view bytes) {
  static_cast<void>(write_all(stream == report_stream::output ? 1 : 2, bytes));
}

}  // namespace rec2csv
