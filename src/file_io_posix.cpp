#include <fcntl.h>
#include <poll.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <csignal>
#include <cstring>
#include <string>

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
  // O_NONBLOCK keeps the open from waiting for a FIFO's writer; it changes
  // nothing for a regular file, and a FIFO's reads wait in poll instead.
  const int fd = open(name, O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return {false, false, 0};
  read_result result{true, false, 0};
  while (result.length < buffer.size()) {
    const ssize_t n =
        read(fd, buffer.data() + result.length, buffer.size() - result.length);
    if (n < 0 && errno == EAGAIN) {
      pollfd readable{fd, POLLIN, 0};
      if (poll(&readable, 1, -1) >= 0 || errno == EINTR) continue;
    }
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) result.failed = true;
    if (n <= 0) break;
    result.length += static_cast<std::size_t>(n);
  }
  close(fd);
  return result;
}

namespace {

// The path a name reaches through symbolic links, as open() would follow
// them, but refusing any link that another user owns: such a link in a
// shared directory must not make this run write where its owner chose. The
// path need not exist yet; `info` is what lstat gives for it, and `present`
// whether it does. `path` stays empty where `name` is no link, and the name
// itself is the path. False when a link is refused or cannot be read.
bool resolve_links(const char* name, std::string& path, struct stat& info,
                   bool& present) {
  path.clear();
  const char* current = name;
  for (int links = 0; links < 40; ++links) {
    present = lstat(current, &info) == 0;
    if (!present) return errno == ENOENT;
    if (!S_ISLNK(info.st_mode)) return true;
    if (info.st_uid != geteuid()) return false;
    char target[4096];
    const ssize_t n = readlink(current, target, sizeof target);
    if (n <= 0 || static_cast<std::size_t>(n) == sizeof target) return false;
    std::string next(target, static_cast<std::size_t>(n));
    const std::string_view from = current;
    const std::size_t slash = from.rfind('/');
    if (next[0] != '/' && slash != std::string_view::npos) {
      next.insert(0, from.substr(0, slash + 1));
    }
    path = std::move(next);
    current = path.c_str();
  }
  return false;
}

std::string directory_of(std::string_view path) {
  const std::size_t slash = path.rfind('/');
  if (slash == std::string_view::npos) return ".";
  return std::string(slash == 0 ? "/" : path.substr(0, slash));
}

// The name beside `path` that a new file takes just before it is renamed
// over `path`: hidden, and the same for every run on that file.
std::string new_name_for(std::string_view path) {
  const std::size_t slash = path.rfind('/');
  const std::size_t start = slash == std::string_view::npos ? 0 : slash + 1;
  std::string name(path.substr(0, start));
  name += '.';
  name += path.substr(start);
  name += ".rec2csv-new";
  return name;
}

// While a file of this run's has a name of its own, the signals that ask a
// run to stop wait, so that it ends with the file renamed or removed.
void hold_stop_signals(sigset_t& before) {
  sigset_t stops;
  sigemptyset(&stops);
  sigaddset(&stops, SIGINT);
  sigaddset(&stops, SIGTERM);
  sigaddset(&stops, SIGHUP);
  sigprocmask(SIG_BLOCK, &stops, &before);
}

void release_stop_signals(const sigset_t& before) {
  sigprocmask(SIG_SETMASK, &before, nullptr);
}

// Whether the file of `size` bytes holds exactly `bytes`, read in one piece
// where it is as small as a CSV file.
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

// A FIFO, a device and the like take the bytes as they come. A FIFO without
// a reader fails at once instead of waiting for one.
bool write_directly(const char* path, std::string_view bytes) {
  const int fd = open(path, O_WRONLY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return false;
  const int flags = fcntl(fd, F_GETFL);
  bool ok = flags >= 0 && fcntl(fd, F_SETFL, flags & ~O_NONBLOCK) == 0 &&
            write_all(fd, bytes) == bytes.size();
  if (close(fd) != 0) ok = false;
  return ok;
}

// The last resort where the directory takes no new file but the existing
// one may be written: overwritten in place, then cut to what was written.
bool overwrite_in_place(int fd, std::string_view bytes) {
  if (lseek(fd, 0, SEEK_SET) != 0) return false;
  const std::size_t done = write_all(fd, bytes);
  return ftruncate(fd, static_cast<off_t>(done)) == 0 && done == bytes.size();
}

enum class placed { done, failed, refused };

// Gives `new_file`, a complete file of this run's without a name, the name
// `path`: directly where there is no file yet, else by way of the name
// beside it and a rename, which replaces the old file in one step.
placed name_anonymous_file(int new_file, const char* path, bool replacing) {
  char self[32] = "/proc/self/fd/";
  *std::to_chars(self + 14, self + sizeof self - 1, new_file).ptr = '\0';
  if (!replacing &&
      linkat(AT_FDCWD, self, AT_FDCWD, path, AT_SYMLINK_FOLLOW) == 0) {
    return placed::done;
  }
  if (!replacing && errno != EEXIST) return placed::refused;
  // A run killed between the link and the rename leaves the name beside;
  // the next run on this file takes it away before it links its own.
  // Runs on the same file at the same moment may take the name beside from
  // each other; each tries again, and whichever file a rename moves is
  // complete.
  const std::string beside = new_name_for(path);
  for (int tries = 0; tries < 100; ++tries) {
    if (linkat(AT_FDCWD, self, AT_FDCWD, beside.c_str(), AT_SYMLINK_FOLLOW) !=
        0) {
      // A file that had a name and lost it cannot be linked again; the
      // named way, which writes the bytes once more, serves then.
      if (errno != EEXIST) return placed::refused;
      if (unlink(beside.c_str()) != 0 && errno != ENOENT) return placed::failed;
      continue;
    }
    if (rename(beside.c_str(), path) == 0) return placed::done;
    if (errno != ENOENT) {
      unlink(beside.c_str());
      return placed::failed;
    }
    // Another run's rename moved this file into place: it must not be
    // linked a second time, or a rename of the two names of one file would
    // do nothing and leave the name beside.
    struct stat info;
    if (fstat(new_file, &info) != 0) return placed::failed;
    if (info.st_nlink > 0) return placed::done;
  }
  return placed::failed;
}

// Writes `bytes` to a new file in the directory of `path` and puts it in
// place, so that the name holds the old file or the complete new one at
// every moment. `mode` is given to a file that replaces another.
placed write_beside(const char* path, bool replacing, mode_t mode,
                    std::string_view bytes) {
  const std::string directory = directory_of(path);
  sigset_t before;
#ifdef O_TMPFILE
  // A file without a name: whatever ends the run before it is named, even
  // SIGKILL, leaves nothing behind.
  const int anonymous =
      open(directory.c_str(), O_TMPFILE | O_WRONLY | O_CLOEXEC, 0666);
  if (anonymous >= 0) {
    if (write_all(anonymous, bytes) != bytes.size() ||
        (replacing && fchmod(anonymous, mode) != 0)) {
      close(anonymous);
      return placed::failed;
    }
    hold_stop_signals(before);
    placed result = name_anonymous_file(anonymous, path, replacing);
    release_stop_signals(before);
    if (close(anonymous) != 0 && result == placed::done)
      result = placed::failed;
    // Without /proc, or when another run took its name beside, the file
    // cannot be named; the named way below serves.
    if (result != placed::refused) return result;
  } else if (errno == EACCES || errno == EPERM || errno == EROFS) {
    return placed::refused;
  }
#endif
  // Where files without a name are not offered, a named one is removed on
  // every failure, and the stop signals wait until it is renamed or gone.
  std::string temporary = directory + "/.rec2csv-XXXXXX";
  hold_stop_signals(before);
  const int named = mkstemp(temporary.data());
  if (named < 0) {
    release_stop_signals(before);
    return errno == EACCES || errno == EPERM || errno == EROFS ? placed::refused
                                                               : placed::failed;
  }
  if (!replacing) {
    const mode_t mask = umask(0);
    umask(mask);
    mode = 0666 & ~mask;
  }
  bool ok = write_all(named, bytes) == bytes.size() && fchmod(named, mode) == 0;
  if (close(named) != 0) ok = false;
  ok = ok && rename(temporary.c_str(), path) == 0;
  if (!ok) unlink(temporary.c_str());
  release_stop_signals(before);
  return ok ? placed::done : placed::failed;
}

}  // namespace

// The existing file's own protection holds: one this user may not write is
// refused, not renamed over. One that already holds exactly the new bytes
// keeps them and only gets the time of now, as a rewrite would give it.
bool replace_file(const char* name, std::string_view bytes) {
  std::string resolved;
  struct stat info;
  bool present = false;
  if (!resolve_links(name, resolved, info, present)) return false;
  const char* const path = resolved.empty() ? name : resolved.c_str();
  if (!present) return write_beside(path, false, 0, bytes) == placed::done;
  if (!S_ISREG(info.st_mode)) return write_directly(path, bytes);

  bool readable = true;
  int existing = open(path, O_RDWR | O_NOFOLLOW | O_CLOEXEC);
  if (existing < 0 && errno == EACCES) {
    readable = false;
    existing = open(path, O_WRONLY | O_NOFOLLOW | O_CLOEXEC);
  }
  if (existing < 0) return false;
  bool ok = false;
  if (readable && same_contents(existing, info.st_size, bytes)) {
    ok = futimens(existing, nullptr) == 0;
  } else {
    switch (write_beside(path, true, info.st_mode & 07777, bytes)) {
      case placed::done:
        ok = true;
        break;
      case placed::refused:
        ok = overwrite_in_place(existing, bytes);
        break;
      case placed::failed:
        break;
    }
  }
  if (close(existing) != 0) ok = false;
  return ok;
}

void report(report_stream stream, std::string_view bytes) {
  static_cast<void>(write_all(stream == report_stream::output ? 1 : 2, bytes));
}

}  // namespace rec2csv
