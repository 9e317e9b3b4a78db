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
#include "os/posix/claim.h"
#include "os/posix/flush.h"
#include "os/posix/posix.h"

namespace rec2csv {

void add_attempt_suffix(char* at, unsigned attempt) {
  timespec now{};
  clock_gettime(CLOCK_MONOTONIC, &now);
  unsigned long long mixed =
      static_cast<unsigned long long>(now.tv_nsec) * 0x9E3779B97F4A7C15ull ^
      (static_cast<unsigned long long>(getpid()) << 20) ^ attempt;
  *at++ = '-';
  for (int i = 0; i < 6; ++i, mixed >>= 5) {
    *at++ = "abcdefghijklmnopqrstuvwxyz234567"[mixed & 31];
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
  unique_fd fd(
      openat(dir, name, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
  if (!fd.valid() && errno == EACCES) {
    fd.reset(openat(dir, name, O_WRONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
  }
  if (!fd.valid()) return errno == ENOENT ? leftover::free : leftover::held;
  struct stat locked, named;
  // Where the file system keeps no locks, nothing tells a file being
  // written from a leftover: it is taken, and its writer finds it gone.
  const bool idle =
      flock(fd.get(), LOCK_EX | LOCK_NB) == 0 || errno != EWOULDBLOCK;
  if (!idle || fstat(fd.get(), &locked) != 0) return leftover::held;
  if (fstatat(dir, name, &named, AT_SYMLINK_NOFOLLOW) != 0) {
    return leftover::free;
  }
  if (!same_inode(named, locked)) return leftover::held;
  return unlinkat(dir, name, 0) == 0 || errno == ENOENT ? leftover::free
                                                        : leftover::stuck;
}

void held_signals::hold() {
  if (holding || by_batch) return;
  hold_stop_signals(before);
  holding = true;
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
    unique_fd held(openat(dir, to, O_RDONLY | existing_flags));
    if (!held.valid()) {
      if (errno == ENOENT) continue;
      break;
    }
    // FUSE FAT may also say the file held is gone, renamed over meanwhile.
    int error = EEXIST;
    if (fstat(held.get(), &named) != 0) {
      error = errno;
    } else if (S_ISREG(named.st_mode)) {
      error = renameat(dir, from, dir, to) == 0 ? 0 : errno;
    }
    held.reset();
    if (error == 0) return true;
    if (error != EEXIST && error != ENOENT) {
      errno = error;
      return false;
    }
  }
  errno = EEXIST;
  return false;
}

outcome unname(int dir, const temporary& file, placed how) {
  return {how, unlinkat(dir, file.name, 0) != 0};
}

outcome discard(int dir, temporary& file) {
  file.fd.reset();
  if (file.unnamed) return {placed::failed};
  return unname(dir, file, placed::failed);
}

namespace {

// Where files without a name are not offered, a named one is written, to
// be renamed, and removed on every failure; the stop signals are held from
// its creation until it is renamed or gone. SIGKILL can leave it; the next
// run on the file takes it. The name is locked for as long as the file has
// it; a run that took it for a leftover in the moment before the lock has
// removed it, and the next name serves.
outcome write_named(const destination& to, std::string_view bytes,
                    temporary& file) {
  file.unnamed = false;
  const auto create = [&] {
    file.fd.reset(openat(to.dir, file.name,
                         O_CREAT | O_EXCL | O_WRONLY | O_NOFOLLOW | O_CLOEXEC,
                         0600));
    return file.fd.valid() ? 0 : errno;
  };
  const auto locked = [&]() -> std::optional<outcome> {
    struct stat mine, named;
    if ((flock(file.fd.get(), LOCK_EX | LOCK_NB) == 0 ||
         errno != EWOULDBLOCK) &&
        fstat(file.fd.get(), &mine) == 0 &&
        fstatat(to.dir, file.name, &named, AT_SYMLINK_NOFOLLOW) == 0 &&
        same_inode(mine, named)) {
      return outcome{placed::done};
    }
    file.fd.reset();
    return std::nullopt;
  };
  const outcome created = claim_temporary_name(to, file, false, create, locked);
  if (created.how != placed::done) return created;
  if (write_all(file.fd.get(), bytes) != bytes.size() ||
      !give_final_access(file.fd.get(), to)) {
    return discard(to.dir, file);
  }
  return created;
}

}  // namespace

outcome write_new(const destination& to, std::string_view bytes,
                  temporary& file) {
  // A text beyond the size limit fails before a file is made for it.
  if (!within_size_limit(bytes.size())) return {placed::failed};
#ifdef REC2CSV_UNNAMED_FILES
  if (const std::optional<outcome> unnamed = write_unnamed(to, bytes, file)) {
    return *unnamed;
  }
#endif
  return write_named(to, bytes, file);
}

outcome name_new(const destination& to, temporary& file, std::string_view bytes,
                 named_folders* folders) {
#ifdef REC2CSV_UNNAMED_FILES
  if (file.unnamed) {
    outcome result =
        name_anonymous_file(to, file, folders != nullptr && folders->wanted);
    if (!file.fd.close() && result.how == placed::done) {
      result.how = placed::failed;
    }
    if (result.how != placed::refused || result.kept) return result;
    result = write_named(to, bytes, file);
    if (result.how != placed::done) return result;
    if (!flush_data(file.fd.get())) return discard(to.dir, file);
    return name_new(to, file, bytes, folders);
  }
#else
  // A named file was flushed while it had its temporary name already.
  static_cast<void>(bytes);
  static_cast<void>(folders);
#endif
  // The lock lasts until the rename, through a second descriptor, while
  // the first one's close reports what a network file system could not
  // write.
  const unique_fd lock(dup(file.fd.get()));
  if (!file.fd.close() || !lock.valid()) return discard(to.dir, file);
  if (rename_over(to.dir, file.name, to.leaf)) return {placed::done};
  return unname(to.dir, file,
                refusal(errno) ? placed::refused : placed::failed);
}

outcome write_beside(const destination& to, std::string_view bytes,
                     temporary& file, named_folders* folders) {
  const outcome written = write_new(to, bytes, file);
  if (written.how != placed::done) return written;
  if (!flush_data(file.fd.get())) return discard(to.dir, file);
  return name_new(to, file, bytes, folders);
}

leftover_name remove_leftover(const record_dir& dir, const char* leaf) {
  leftover_name kept;
  char temporary[temporary_room];
  temporary_name(leaf, 0, temporary);
  if (take_leftover(dir.handle, temporary) == leftover::stuck) {
    std::memcpy(kept.text, temporary, sizeof temporary);
  }
  return kept;
}

}  // namespace rec2csv
