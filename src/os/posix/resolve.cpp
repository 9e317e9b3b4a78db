// The one resolver of the POSIX seam: every folder a run reaches by a name
// with more than one part is opened here, from a handle, one part at a
// time, following no link but one of the caller's or root's.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#ifdef __linux__
#include <linux/openat2.h>
#include <sys/syscall.h>
#endif

#include <atomic>
#include <cerrno>
#include <cstring>
#include <optional>
#include <string>
#include <string_view>

#include "os/file_io.h"
#include "os/posix/posix.h"

// The build can leave openat2() unused, so that the way of the systems
// without it, a part at a time, is tested on Linux as well.
#if defined(SYS_openat2) && defined(RESOLVE_NO_SYMLINKS) && \
    !defined(REC2CSV_STEPWISE_RESOLVE)
#define REC2CSV_OPENAT2 1
#endif

namespace rec2csv {

namespace {

// A folder is opened without following a link and without waiting; a
// handle that only reaches files never waits, and openat2() takes no other
// flag with it.
#ifdef O_PATH
constexpr int folder_step_flags = directory_flags | O_NOFOLLOW;
#else
constexpr int folder_step_flags = directory_flags | O_NOFOLLOW | O_NONBLOCK;
#endif

// A name holds at most this many links on the way, as the kernel allows.
constexpr int most_links = 40;

#ifdef REC2CSV_OPENAT2
// Whether the kernel has openat2() and lets the process call it (a
// container's filter may refuse it): unknown until the first call.
std::atomic<int> openat2_works{-1};

// Opens the folder `path` under `start` in one call where no part of it is
// a link, magic links of /proc included: nullopt where the kernel cannot
// tell, else the descriptor or -1 with errno set (ELOOP where a link is on
// the way, which the steps then follow where the rule lets them).
std::optional<int> open_without_links(int start, const char* path) {
  if (openat2_works.load(std::memory_order_relaxed) == 0) return std::nullopt;
  open_how how{};
  how.flags = static_cast<unsigned long long>(folder_step_flags);
  how.resolve = RESOLVE_NO_SYMLINKS | RESOLVE_NO_MAGICLINKS;
  const long fd = syscall(SYS_openat2, start, path, &how, sizeof how);
  if (fd < 0 && (errno == ENOSYS || errno == EPERM || errno == E2BIG)) {
    openat2_works.store(0, std::memory_order_relaxed);
    return std::nullopt;
  }
  openat2_works.store(1, std::memory_order_relaxed);
  return static_cast<int>(fd);
}
#else
std::optional<int> open_without_links(int, const char*) { return std::nullopt; }
#endif

// Opens the folder `path` under `start` one part at a time: each part is
// opened without following it, and a link met on the way is followed only
// where its owner is the caller or root, its text taking the place of the
// part, from the folder that holds it or from the root.
int open_in_steps(int start, std::string_view path) {
  std::string rest(path);
  std::size_t at = 0;
  unique_fd here;  // the folder reached so far, where it is not `start`
  int current = start;
  int links = 0;
  char text[4096];
  if (rest.starts_with('/')) {
    here.reset(openat(AT_FDCWD, "/", folder_step_flags));
    if (!here.valid()) return -1;
    current = here.get();
  }
  std::string part;
  while (at < rest.size()) {
    std::size_t end = rest.find('/', at);
    if (end == std::string::npos) end = rest.size();
    part.assign(rest, at, end - at);
    at = end + 1;
    if (part.empty() || part == ".") continue;
    const int next = openat(current, part.c_str(), folder_step_flags);
    if (next >= 0) {
      here.reset(next);
      current = next;
      continue;
    }
    const int error = errno;
    if ((error != ELOOP && error != ENOTDIR) || ++links > most_links ||
        !read_trusted_link(current, part.c_str(), text)) {
      errno = error;
      return -1;
    }
    // The link's text stands for the part, before what follows it.
    std::string followed(text);
    if (at < rest.size()) followed.append("/").append(rest, at);
    rest.swap(followed);
    at = 0;
    if (rest.starts_with('/')) {
      here.reset(openat(AT_FDCWD, "/", folder_step_flags));
      if (!here.valid()) return -1;
      current = here.get();
    }
  }
  if (here.valid()) return here.release();
  return openat(current, ".", folder_step_flags);
}

}  // namespace

int resolve_folder(int start, std::string_view path) {
  int fd = -1;
  if (path.empty()) {
    fd = openat(start, ".", folder_step_flags);
  } else {
    const std::string text(path);
    const std::optional<int> direct = open_without_links(start, text.c_str());
    fd = direct && (*direct >= 0 || errno != ELOOP)
             ? *direct
             : open_in_steps(start, path);
  }
  // The handle is checked itself, whatever opened it.
  struct stat info;
  if (fd >= 0 && (fstat(fd, &info) != 0 || !S_ISDIR(info.st_mode))) {
    close(fd);
    errno = ENOTDIR;
    return -1;
  }
  return fd;
}

}  // namespace rec2csv
