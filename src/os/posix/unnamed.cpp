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
#include "os/posix/claim.h"
#include "os/posix/flush.h"
#include "os/posix/posix.h"

namespace rec2csv {

#ifdef REC2CSV_UNNAMED_FILES

outcome name_anonymous_file(const destination& to, temporary& file,
                            bool flushed_named) {
  char self[32] = "/proc/self/fd/";
  *std::to_chars(self + 14, self + sizeof self - 1, file.fd.get()).ptr = '\0';
  // With no old file, the file goes straight to its name, unless it is to
  // be flushed under a temporary name first: it never has a name of this
  // run's own that a signal could leave behind, so the stop signals need
  // not wait.
  const bool direct = to.old == nullptr && !flushed_named;
  if (direct &&
      linkat(AT_FDCWD, self, to.dir, to.leaf, AT_SYMLINK_FOLLOW) == 0) {
    return {placed::done};
  }
  if (direct && errno != EEXIST) {
    return {refusal(errno) ? placed::refused : placed::failed};
  }
  // Locked as the named way's file is, so that a run meeting it under its
  // temporary name, between the link and the rename, leaves it alone rather
  // than taking it for a leftover. No one else can reach the file yet, so
  // the lock fails only where the file system keeps none, and then nothing
  // can tell a file being named from a leftover anyway.
  static_cast<void>(flock(file.fd.get(), LOCK_EX | LOCK_NB));
  // Runs on the same file at the same moment may take the temporary name
  // from each other; each tries again, and whichever file a rename moves
  // is complete. A file that had a name and lost it cannot be linked
  // again; the named way, which writes the bytes once more, serves then.
  const auto link = [&] {
    return linkat(AT_FDCWD, self, to.dir, file.name, AT_SYMLINK_FOLLOW) == 0
               ? 0
               : errno;
  };
  const auto renamed = [&]() -> std::optional<outcome> {
    if (flushed_named && !flush_named(file.fd.get())) {
      return unname(to.dir, file, placed::failed);
    }
    if (rename_over(to.dir, file.name, to.leaf)) {
      return outcome{placed::done};
    }
    if (errno != ENOENT) {
      return unname(to.dir, file,
                    refusal(errno) ? placed::refused : placed::failed);
    }
    // Another run's rename moved this file into place: it must not be
    // linked a second time, or a rename of the two names of one file would
    // do nothing and leave the temporary name.
    struct stat info;
    if (fstat(file.fd.get(), &info) != 0) return outcome{placed::failed};
    if (info.st_nlink > 0) return outcome{placed::done};
    return std::nullopt;
  };
  return claim_temporary_name(to, file, true, link, renamed);
}

std::optional<outcome> write_unnamed(const destination& to,
                                     std::string_view bytes, temporary& file) {
  unique_fd fd(openat(to.dir, ".", O_TMPFILE | O_WRONLY | O_CLOEXEC, 0666));
  if (!fd.valid()) {
    const int error = errno;
    if (!refusal(error) && error != ENOSPC && error != EDQUOT) {
      return std::nullopt;
    }
    return outcome{refusal(error) ? placed::refused : placed::failed};
  }
  if (write_all(fd.get(), bytes) != bytes.size() ||
      (to.old != nullptr && !take_over(fd.get(), to.old_fd, *to.old))) {
    return outcome{placed::failed};
  }
  file.fd = std::move(fd);
  file.unnamed = true;
  return outcome{placed::done};
}

#endif

}  // namespace rec2csv
