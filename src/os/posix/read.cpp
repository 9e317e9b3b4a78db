// Reading the start of an input file, and a list of names whole.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>
#include <string_view>

#include "os/file_io.h"
#include "os/posix/resolve.h"

namespace rec2csv {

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

namespace {

// Appends what `fd` reads to its end to `bytes`, in pieces, keeping one NUL
// byte between names and none before the first: the names are the same,
// and a list of endless NUL bytes takes no memory.
bool read_names_from(int fd, std::string& bytes) {
  char piece[65536];
  for (;;) {
    const ssize_t n = read(fd, piece, sizeof piece);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return false;
    if (n == 0) return true;
    const char* at = piece;
    const char* const end = piece + n;
    while (at < end) {
      if (*at == '\0') {
        if (!bytes.empty() && bytes.back() != '\0') bytes.push_back('\0');
        ++at;
        continue;
      }
      const void* const stop =
          std::memchr(at, '\0', static_cast<std::size_t>(end - at));
      const char* const name_end =
          stop == nullptr ? end : static_cast<const char*>(stop);
      bytes.append(at, static_cast<std::size_t>(name_end - at));
      at = name_end;
    }
  }
}

}  // namespace

bool read_whole(const char* path, std::string& bytes) {
  if (std::strcmp(path, "-") == 0) return read_names_from(0, bytes);
  // The list is reached as every file of a run is: its folder by the
  // resolver, the file by the rule, and only a regular file or a FIFO of
  // the caller's or root's, whose reads then wait as the caller's own
  // command's would; a device such as /dev/zero never ends.
  const std::string_view name(path);
  const std::size_t leaf = leaf_start(name);
  const std::string leaf_name(name.substr(leaf));
  record_dir dir;
  if (leaf_name.empty() || !open_record_dir(name.substr(0, leaf), dir)) {
    return false;
  }
  target t;
  t.dir = dir.handle;
  t.leaf = leaf_name.c_str();
  const bool opened =
      open_target(t, access_for::reading) &&
      (S_ISREG(t.info.st_mode) ||
       (S_ISFIFO(t.info.st_mode) && clear_nonblocking(t.fd.get())));
  close_record_dir(dir);
  return opened && read_names_from(t.fd.get(), bytes);
}

}  // namespace rec2csv
