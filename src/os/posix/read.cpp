// Reading the start of an input file.
#include <dirent.h>
#include <fcntl.h>
#include <pthread.h>
#include <sched.h>
#include <sys/file.h>
#include <sys/resource.h>
#include <sys/stat.h>
#ifdef __linux__
#include <linux/magic.h>
#include <sys/vfs.h>
#endif
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <csignal>
#include <cstring>
#include <optional>

#include "os/file_io.h"
#include "os/posix/posix.h"

namespace rec2csv {

// Makes the reads and writes of `fd`, opened without waiting, wait again.
bool clear_nonblocking(int fd) {
  const int flags = fcntl(fd, F_GETFL);
  return flags >= 0 && fcntl(fd, F_SETFL, flags & ~O_NONBLOCK) == 0;
}

read_result read_start(const record_dir& dir, const char* leaf,
                       std::span<std::byte> buffer) {
  target t;
  t.dir = dir.handle;
  t.leaf = leaf;
  read_result result{false, false, 0};
  // A FIFO or a device the rule lets the run read was opened without
  // waiting; its reads wait as they would for the caller's own command.
  if (open_target(t, access_for::reading) &&
      (S_ISREG(t.info.st_mode) || clear_nonblocking(t.fd.get()))) {
    result.opened = true;
    // A regular file's read comes short only at its end, so one read has
    // a header or sample file whole; other files are read to their end.
    const bool regular = S_ISREG(t.info.st_mode);
    while (result.length < buffer.size()) {
      const std::size_t want = buffer.size() - result.length;
      const ssize_t n = read(t.fd.get(), buffer.data() + result.length, want);
      if (n < 0 && errno == EINTR) continue;
      if (n < 0) result.failed = true;
      if (n <= 0) break;
      result.length += static_cast<std::size_t>(n);
      if (regular && static_cast<std::size_t>(n) < want) break;
    }
  }
  return result;
}

bool read_whole(const char* path, std::string& bytes) {
  const bool standard_input = std::strcmp(path, "-") == 0;
  // Standard input stays open; a file of its own is closed with `owned`.
  const unique_fd owned(standard_input ? -1 : open(path, O_RDONLY | O_CLOEXEC));
  const int fd = standard_input ? 0 : owned.get();
  if (fd < 0) return false;
  bool ok = true;
  char piece[65536];
  for (;;) {
    const ssize_t n = read(fd, piece, sizeof piece);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) ok = false;
    if (n <= 0) break;
    bytes.append(piece, static_cast<std::size_t>(n));
  }
  return ok;
}

}  // namespace rec2csv
