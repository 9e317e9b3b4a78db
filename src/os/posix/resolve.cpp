// The one resolver of the POSIX seam and its rule: every folder a run
// reaches by a name with more than one part is opened here, from a handle,
// one part at a time, following no link but one of the caller's or root's,
// and every existing file by its leaf in the folder, as the rule allows.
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

#include "os/handle.h"
#include "os/posix/resolve.h"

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

// The one rule of what a run may reach through a name it did not create:
// a regular file or a directory as the system's permissions allow, and
// anything else (a symbolic link, a FIFO, a device) only where its owner is
// the caller or root. Whoever else planted such an object could make the
// run write where they chose, read for them what the caller may read, or
// hold it waiting forever.
bool may_reach(const struct stat& object) {
  return S_ISREG(object.st_mode) || S_ISDIR(object.st_mode) ||
         object.st_uid == geteuid() || object.st_uid == 0;
}

bool read_trusted_link(int dir, const char* leaf, char (&text)[4096]) {
  struct stat info;
  ssize_t n = -1;
#ifdef O_PATH
  // The link is opened itself, so that its owner and its text come from
  // the same link, whatever is renamed over it meanwhile.
  const unique_fd link(openat(dir, leaf, O_PATH | O_NOFOLLOW | O_CLOEXEC));
  if (!link.valid()) return false;
  if (fstat(link.get(), &info) == 0 && S_ISLNK(info.st_mode) &&
      may_reach(info)) {
    n = readlinkat(link.get(), "", text, sizeof text);
  }
#else
  struct stat again;
  if (fstatat(dir, leaf, &info, AT_SYMLINK_NOFOLLOW) == 0 &&
      S_ISLNK(info.st_mode) && may_reach(info)) {
    n = readlinkat(dir, leaf, text, sizeof text);
  }
  if (n > 0 && (fstatat(dir, leaf, &again, AT_SYMLINK_NOFOLLOW) != 0 ||
                !same_inode(again, info) || again.st_uid != info.st_uid)) {
    n = -1;
  }
#endif
  if (n <= 0 || static_cast<std::size_t>(n) == sizeof text) return false;
  text[n] = '\0';
  return true;
}

// Opens what `t.leaf` in `t.dir` names, for reading, or for writing and if
// it may be for reading too, following the links the rule lets the run
// follow, each relative to the directory that holds it. Nothing opened can
// wait: a FIFO without a writer or reader opens at once. False when the
// file is refused, by the rule or by the system.
bool open_target(target& t, access_for use) {
  int replaced = 0;
  for (int links = 0; links < 40; ++links) {
    if (use == access_for::reading) {
      t.fd.reset(openat(t.dir, t.leaf, O_RDONLY | existing_flags));
    } else {
      t.fd.reset(openat(t.dir, t.leaf, O_RDWR | existing_flags));
      if (!t.fd.valid() && errno == EACCES) {
        t.readable = false;
        t.fd.reset(openat(t.dir, t.leaf, O_WRONLY | existing_flags));
      }
    }
    if (t.fd.valid()) {
      t.present = true;
      if (fstat(t.fd.get(), &t.info) == 0) return may_reach(t.info);
      // FUSE FAT says a file is gone once another run's rename has put a
      // new one in its place since it was opened: the name is opened
      // again, a few times; the count of links stays, and with it the
      // buffer that holds the leaf.
      if (errno != ENOENT || ++replaced > 8) return false;
      t.fd.reset();
      t.present = false;
      t.readable = true;
      --links;
      continue;
    }
    if (errno == ENOENT) return use == access_for::writing;
    if (errno != ELOOP && errno != EMLINK) return false;
    char(&text)[4096] = t.text[links % 2];
    if (!read_trusted_link(t.dir, t.leaf, text)) return false;
    char* const slash = std::strrchr(text, '/');
    if (slash == nullptr) {
      t.leaf = text;
      continue;
    }
    *slash = '\0';
    const int next =
        resolve_folder(t.dir, slash == text ? std::string_view("/") : text);
    if (next < 0) return false;
    // The directory a link led to before is let go; the record's own is
    // not the target's.
    t.followed.reset(next);
    t.dir = next;
    t.leaf = slash + 1;
  }
  return false;
}

bool clear_nonblocking(int fd) {
  const int flags = fcntl(fd, F_GETFL);
  return flags >= 0 && fcntl(fd, F_SETFL, flags & ~O_NONBLOCK) == 0;
}

int open_for_listing(int dir) {
  return openat(dir, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
}

}  // namespace rec2csv
