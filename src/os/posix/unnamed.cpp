// New files without a name, where the system offers them: written whole,
// then given their name in one step.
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

#ifdef REC2CSV_UNNAMED_FILES

// Gives `new_file`, a complete file of this run's without a name, the name
// of `to`: directly where there is no file yet, else by way of a temporary
// name and a rename, which replaces the old file in one step.
placed name_anonymous_file(int new_file, const destination& to,
                           bool& leftover_kept) {
  char self[32] = "/proc/self/fd/";
  *std::to_chars(self + 14, self + sizeof self - 1, new_file).ptr = '\0';
  if (to.old == nullptr &&
      linkat(AT_FDCWD, self, to.dir, to.leaf, AT_SYMLINK_FOLLOW) == 0) {
    return placed::done;
  }
  if (to.old == nullptr && errno != EEXIST) {
    return refusal(errno) ? placed::refused : placed::failed;
  }
  // Runs on the same file at the same moment may take the temporary name
  // from each other; each tries again, and whichever file a rename moves
  // is complete.
  char temporary[name_room];
  unsigned attempt = 0;
  for (int tries = 0; tries < 100; ++tries) {
    temporary_name(to.leaf, attempt, temporary);
    if (linkat(AT_FDCWD, self, to.dir, temporary, AT_SYMLINK_FOLLOW) != 0) {
      // A file that had a name and lost it cannot be linked again; the
      // named way, which writes the bytes once more, serves then.
      if (errno != EEXIST) return placed::refused;
      switch (take_leftover(to.dir, temporary)) {
        case leftover::free:
          break;
        case leftover::held:
          ++attempt;
          break;
        case leftover::stuck:
          leftover_kept = true;
          return placed::refused;
      }
      continue;
    }
    if (rename_over(to.dir, temporary, to.leaf)) return placed::done;
    if (errno != ENOENT) {
      const int error = errno;
      if (unlinkat(to.dir, temporary, 0) != 0) leftover_kept = true;
      return refusal(error) ? placed::refused : placed::failed;
    }
    // Another run's rename moved this file into place: it must not be
    // linked a second time, or a rename of the two names of one file would
    // do nothing and leave the temporary name.
    struct stat info;
    if (fstat(new_file, &info) != 0) return placed::failed;
    if (info.st_nlink > 0) return placed::done;
  }
  return placed::failed;
}

#endif

#ifdef REC2CSV_UNNAMED_FILES

// A file without a name: whatever ends the run before it is named, even
// SIGKILL, leaves nothing behind. Refused where the file system offers no
// such files, so that the named way serves.
placed write_unnamed(const destination& to, std::string_view bytes,
                     written_file& file, bool& unsupported) {
  const int fd = openat(to.dir, ".", O_TMPFILE | O_WRONLY | O_CLOEXEC, 0666);
  if (fd < 0) {
    unsupported = !refusal(errno) && errno != ENOSPC && errno != EDQUOT;
    return refusal(errno) ? placed::refused : placed::failed;
  }
  // Locked as the named way's file is, so that a run meeting it under its
  // temporary name, between the link and the rename, leaves it alone rather
  // than taking it for a leftover. No one else can reach the file yet, so
  // the lock fails only where the file system keeps none, and then nothing
  // can tell a file being named from a leftover anyway.
  static_cast<void>(flock(fd, LOCK_EX | LOCK_NB));
  if (write_all(fd, bytes) != bytes.size() ||
      (to.old != nullptr && !take_over(fd, to.old_fd, *to.old))) {
    close(fd);
    return placed::failed;
  }
  file.fd = fd;
  file.unnamed = true;
  return placed::done;
}

#endif

}  // namespace rec2csv
