// Overwriting an old file in place, the last way where its directory takes
// no new file.
#include "os/posix/in_place.h"

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <cstddef>

#include "os/posix/flush.h"
#include "os/posix/new_file.h"
#include "os/posix/process.h"

namespace rec2csv {

bool overwrite_in_place(int fd, const struct stat& old,
                        std::string_view bytes) {
  if (!S_ISREG(old.st_mode) || old.st_uid != geteuid() || old.st_nlink != 1) {
    return false;
  }
  if (!within_size_limit(bytes.size())) return false;
  const auto length = static_cast<off_t>(bytes.size());
#ifdef FALLOC_FL_KEEP_SIZE
  // Linux reserves without changing the length, so a failure leaves the
  // old file exactly as it was; the C library's emulation would not.
  if (length > 0 && fallocate(fd, FALLOC_FL_KEEP_SIZE, 0, length) != 0) {
    return false;
  }
#else
  if (length > 0 && length > old.st_size &&
      posix_fallocate(fd, 0, length) != 0) {
    return false;
  }
#endif
  sigset_t before;
  hold_stop_signals(before);
  std::size_t done = 0;
  while (done < bytes.size()) {
    const ssize_t n = pwrite(fd, bytes.data() + done, bytes.size() - done,
                             static_cast<off_t>(done));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    done += static_cast<std::size_t>(n);
  }
  const bool ok =
      done == bytes.size() && ftruncate(fd, length) == 0 && flush_data(fd);
  release_stop_signals(before);
  return ok;
}

}  // namespace rec2csv
