// The temporary files of a replacement: named beside the output, or
// without a name where the system offers that, and what runs leave of them.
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

// The temporary name beside `leaf` (see temporary_stem()), and for
// `attempt` above 0 a further suffix that differs between runs and
// attempts.
void temporary_name(const char* leaf, unsigned attempt,
                    char (&name)[name_room]) {
  char* at = name + temporary_stem(leaf, name);
  if (attempt > 0) {
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    unsigned long long mixed =
        static_cast<unsigned long long>(now.tv_nsec) * 0x9E3779B97F4A7C15ull ^
        (static_cast<unsigned long long>(getpid()) << 20) ^ attempt;
    *at++ = '-';
    for (int i = 0; i < 6; ++i, mixed >>= 5) {
      *at++ = "abcdefghijklmnopqrstuvwxyz234567"[mixed & 31];
    }
  }
  *at = '\0';
}

// Takes away the temporary name `name` in `dir` where it is a leftover of
// the caller's: a regular file of theirs that no run is writing, for a run
// holds a lock on its named file from its creation to its rename. Anything
// else (another user's, a link, a FIFO, a directory, a file being written)
// is held, and left alone. Stuck: a leftover the directory will not let go.
leftover take_leftover(int dir, const char* name) {
  struct stat seen;
  if (fstatat(dir, name, &seen, AT_SYMLINK_NOFOLLOW) != 0) {
    return errno == ENOENT ? leftover::free : leftover::held;
  }
  if (!S_ISREG(seen.st_mode) || seen.st_uid != geteuid()) return leftover::held;
  int fd = openat(dir, name, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0 && errno == EACCES) {
    fd = openat(dir, name, O_WRONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
  }
  if (fd < 0) return errno == ENOENT ? leftover::free : leftover::held;
  leftover result = leftover::held;
  struct stat locked, named;
  // Where the file system keeps no locks, nothing tells a file being
  // written from a leftover: it is taken, and its writer finds it gone.
  const bool idle = flock(fd, LOCK_EX | LOCK_NB) == 0 || errno != EWOULDBLOCK;
  if (idle && fstat(fd, &locked) == 0) {
    if (fstatat(dir, name, &named, AT_SYMLINK_NOFOLLOW) != 0) {
      result = leftover::free;
    } else if (named.st_ino == locked.st_ino && named.st_dev == locked.st_dev) {
      result = unlinkat(dir, name, 0) == 0 || errno == ENOENT ? leftover::free
                                                              : leftover::stuck;
    }
  }
  close(fd);
  return result;
}

// A rename replaces whatever file holds the name, but Debian 13's FUSE FAT
// says EEXIST instead where no one holds that file open, as happens when
// another run's rename has just put its own there: that file is then held
// open, which lets FUSE set it aside, and the rename is tried again, a few
// times. Only a regular file is opened so; a directory at the name stays
// EEXIST, as on every other file system.
bool rename_over(int dir, const char* from, const char* to) {
  for (int tries = 0; tries < 8; ++tries) {
    if (renameat(dir, from, dir, to) == 0) return true;
    if (errno != EEXIST) return false;
    struct stat named;
    if (fstatat(dir, to, &named, AT_SYMLINK_NOFOLLOW) != 0) {
      if (errno == ENOENT) continue;
      break;
    }
    if (!S_ISREG(named.st_mode)) break;
    const int held = openat(dir, to, O_RDONLY | existing_flags);
    if (held < 0) {
      if (errno == ENOENT) continue;
      break;
    }
    // FUSE FAT may also say the file held is gone, renamed over meanwhile.
    int error = EEXIST;
    if (fstat(held, &named) != 0) {
      error = errno;
    } else if (S_ISREG(named.st_mode)) {
      error = renameat(dir, from, dir, to) == 0 ? 0 : errno;
    }
    close(held);
    if (error == 0) return true;
    if (error != EEXIST && error != ENOENT) {
      errno = error;
      return false;
    }
  }
  errno = EEXIST;
  return false;
}

namespace {

// Puts the complete file named `temporary` in place of `to`, or removes it.
placed rename_into_place(const destination& to, const char* temporary,
                         bool& leftover_kept) {
  if (rename_over(to.dir, temporary, to.leaf)) return placed::done;
  const int error = errno;
  if (unlinkat(to.dir, temporary, 0) != 0) leftover_kept = true;
  return refusal(error) ? placed::refused : placed::failed;
}

}  // namespace

// Removes a new file that will not be named.
void discard(int dir, written_file& file, bool& leftover_kept) {
  if (file.fd >= 0) close(file.fd);
  file.fd = -1;
  if (!file.unnamed && unlinkat(dir, file.temporary, 0) != 0) {
    leftover_kept = true;
  }
}

namespace {

// Creates the temporary file for `to` under a name no one else holds, and
// locks it for as long as it has that name. The descriptor, or -1 with
// `result` saying why.
int create_temporary(const destination& to, char (&temporary)[name_room],
                     bool& leftover_kept, placed& result) {
  unsigned attempt = 0;
  result = placed::failed;
  for (int tries = 0; tries < 100; ++tries) {
    temporary_name(to.leaf, attempt, temporary);
    const int fd =
        openat(to.dir, temporary,
               O_CREAT | O_EXCL | O_WRONLY | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0 && errno == EEXIST) {
      switch (take_leftover(to.dir, temporary)) {
        case leftover::free:
          break;
        case leftover::held:
          ++attempt;
          break;
        case leftover::stuck:
          leftover_kept = true;
          result = placed::refused;
          return -1;
      }
      continue;
    }
    if (fd < 0) {
      if (refusal(errno)) result = placed::refused;
      return -1;
    }
    // A run that took this name for a leftover in the moment before the
    // lock has removed it: the next name serves.
    struct stat mine, named;
    if ((flock(fd, LOCK_EX | LOCK_NB) == 0 || errno != EWOULDBLOCK) &&
        fstat(fd, &mine) == 0 &&
        fstatat(to.dir, temporary, &named, AT_SYMLINK_NOFOLLOW) == 0 &&
        mine.st_ino == named.st_ino && mine.st_dev == named.st_dev) {
      return fd;
    }
    close(fd);
  }
  return -1;
}

// Where files without a name are not offered, a named one is written, to
// be renamed, and removed on every failure; the caller holds the stop
// signals until it is renamed or gone. SIGKILL can leave it; the next run
// on the file takes it.
placed write_named(const destination& to, std::string_view bytes,
                   written_file& file, bool& leftover_kept) {
  placed result = placed::failed;
  file.unnamed = false;
  const int fd = create_temporary(to, file.temporary, leftover_kept, result);
  if (fd < 0) return result;
  file.fd = fd;
  if (write_all(fd, bytes) != bytes.size() || !give_final_access(fd, to)) {
    discard(to.dir, file, leftover_kept);
    return placed::failed;
  }
  return placed::done;
}

}  // namespace

// Writes `bytes` whole to a new file for `to`, unnamed where the system
// offers that, else under a temporary name; the caller holds the stop
// signals.
placed write_new(const destination& to, std::string_view bytes,
                 written_file& file, bool& leftover_kept) {
  // A text beyond the size limit fails before a file is made for it.
  if (!within_size_limit(bytes.size())) return placed::failed;
#ifdef REC2CSV_UNNAMED_FILES
  bool unsupported = false;
  const placed unnamed = write_unnamed(to, bytes, file, unsupported);
  if (!unsupported) return unnamed;
#endif
  return write_named(to, bytes, file, leftover_kept);
}

// Gives the complete, flushed new file its name in place of `to`; it is
// removed on every failure. A file without a name that cannot be named
// (without /proc, or when another run took its temporary name) is written
// again the named way, with `bytes`.
placed name_new(const destination& to, written_file& file,
                std::string_view bytes, bool& leftover_kept) {
  placed result = placed::failed;
#ifdef REC2CSV_UNNAMED_FILES
  if (file.unnamed) {
    // Every caller holds the signals that would end the run meanwhile.
    result = name_anonymous_file(file.fd, to, leftover_kept);
    if (close(file.fd) != 0 && result == placed::done) result = placed::failed;
    file.fd = -1;
    if (result != placed::refused || leftover_kept) return result;
    written_file named;
    result = write_named(to, bytes, named, leftover_kept);
    if (result != placed::done) return result;
    if (!flush_data(named.fd)) {
      discard(to.dir, named, leftover_kept);
      return placed::failed;
    }
    return name_new(to, named, bytes, leftover_kept);
  }
#else
  static_cast<void>(bytes);
#endif
  // The lock lasts until the rename, through a second descriptor, while
  // the first one's close reports what a network file system could not
  // write.
  const int lock = dup(file.fd);
  const bool closed = close(file.fd) == 0 && lock >= 0;
  file.fd = -1;
  if (closed) {
    result = rename_into_place(to, file.temporary, leftover_kept);
  } else {
    discard(to.dir, file, leftover_kept);
  }
  if (lock >= 0) close(lock);
  return result;
}

// Writes `bytes` to a new file in the directory of `to`, brings it to
// stable storage and puts it in place, so that the name holds the old file
// or the complete new one at every moment, power cuts included.
placed write_beside(const destination& to, std::string_view bytes,
                    bool& leftover_kept) {
  sigset_t before;
  hold_stop_signals(before);
  written_file file;
  placed result = write_new(to, bytes, file, leftover_kept);
  if (result == placed::done && !flush_data(file.fd)) {
    discard(to.dir, file, leftover_kept);
    result = placed::failed;
  } else if (result == placed::done) {
    result = name_new(to, file, bytes, leftover_kept);
  }
  release_stop_signals(before);
  return result;
}

bool remove_leftover(const record_dir& dir, const char* leaf) {
  char temporary[name_room];
  temporary_name(leaf, 0, temporary);
  return take_leftover(dir.handle, temporary) != leftover::stuck;
}

}  // namespace rec2csv
