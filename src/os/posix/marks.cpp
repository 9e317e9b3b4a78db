// The mark an output keeps of what made its bytes: an extended attribute
// where the file system keeps them, so that a rerun proves an unchanged
// file without making its text.
#include <sys/stat.h>
#ifdef __linux__
#include <sys/xattr.h>
#endif
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "os/output_text.h"
#include "os/posix/marks.h"

namespace rec2csv {

namespace {

#ifdef __linux__
constexpr const char* mark_attribute = "user.rec2csv.made";

// The mark of `fd` in `value`: its length, or -1 with errno set.
ssize_t read_mark(int fd, char (&value)[mark_room]) {
  return fgetxattr(fd, mark_attribute, value, sizeof value);
}

void write_mark(int fd, std::string_view value) {
  // A file that takes no mark is only compared again next time.
  static_cast<void>(
      fsetxattr(fd, mark_attribute, value.data(), value.size(), 0));
}
#else
// The other systems' files keep no marks; their outputs are compared.
ssize_t read_mark(int, char (&)[mark_room]) {
  errno = ENOTSUP;
  return -1;
}

void write_mark(int, std::string_view) {}
#endif

// Reads all of the file `fd`, `size` bytes, into `into`; whether it did.
bool read_all_of(int fd, off_t size, std::span<char> into) {
  if (size < 0 || static_cast<std::size_t>(size) > into.size()) return false;
  const auto length = static_cast<std::size_t>(size);
  std::size_t at = 0;
  while (at < length) {
    const ssize_t n =
        pread(fd, into.data() + at, length - at, static_cast<off_t>(at));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    at += static_cast<std::size_t>(n);
  }
  return true;
}

}  // namespace

old_text prove_old(int fd, const struct stat& info, const output_text& text) {
  old_text old;
  if (text.proven == nullptr) return old;
  char mark[mark_room];
  const ssize_t n = read_mark(fd, mark);
  // Where the system keeps no marks, read_mark() always fails.
  // cppcheck-suppress knownConditionTrueFalse
  old.marks = n >= 0 || (errno != ENOTSUP && errno != ENOSYS);
  // cppcheck-suppress knownConditionTrueFalse
  if (n <= 0 || !read_all_of(fd, info.st_size, text.room)) return old;
  old.read = true;
  old.contents = std::string_view(text.room.data(),
                                  static_cast<std::size_t>(info.st_size));
  old.proven = text.proven(text.context, old.contents,
                           std::string_view(mark, static_cast<std::size_t>(n)));
  return old;
}

bool same_contents(int fd, off_t size, std::string_view bytes) {
  if (static_cast<std::size_t>(size) != bytes.size()) return false;
  char piece[16384];
  std::size_t at = 0;
  while (at < bytes.size()) {
    const std::size_t want = std::min(sizeof piece, bytes.size() - at);
    const ssize_t n = pread(fd, piece, want, static_cast<off_t>(at));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0 || std::memcmp(piece, bytes.data() + at,
                              static_cast<std::size_t>(n)) != 0) {
      return false;
    }
    at += static_cast<std::size_t>(n);
  }
  return true;
}

bool holds_bytes(int fd, off_t size, std::string_view bytes,
                 const old_text& old) {
  return old.read ? old.contents == bytes : same_contents(fd, size, bytes);
}

void mark_old(int fd, const output_text& text, std::string_view bytes,
              const old_text& old) {
  if (!old.marks || text.mark == nullptr) return;
  char value[mark_room];
  const std::size_t length = text.mark(text.context, bytes, value);
  if (length > 0) write_mark(fd, std::string_view(value, length));
}

}  // namespace rec2csv
