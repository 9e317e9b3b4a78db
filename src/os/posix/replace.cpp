// Replacing an output file: whole by rename, or in place where nothing can
// be lost, with the old file's access carried over.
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
#include "os/leftovers.h"
#include "os/output_text.h"
#include "os/posix/access.h"
#include "os/posix/flush.h"
#include "os/posix/marks.h"
#include "os/posix/posix.h"

namespace rec2csv {

namespace {

// Whether the errno of a failed fchmod or fchown says only that the file
// system cannot hold permission bits or owners (FAT, many shares).
bool not_held_here(int error) {
  return error == EPERM || error == ENOSYS || error == EOPNOTSUPP ||
         error == EINVAL;
}

// The process's umask as /proc gives it where Linux has it; nothing elsewhere.
std::optional<mode_t> umask_from_proc() {
#if defined(__linux__) && !defined(REC2CSV_NAMED_TEMPORARY)
  const unique_fd status(open("/proc/self/status", O_RDONLY | O_CLOEXEC));
  if (!status.valid()) return std::nullopt;
  char text[2048];
  const ssize_t n = read(status.get(), text, sizeof text - 1);
  if (n <= 0) return std::nullopt;
  text[n] = '\0';
  const char* const line = std::strstr(text, "\nUmask:\t");
  unsigned value = 0;
  if (line == nullptr ||
      std::from_chars(line + 8, text + n, value, 8).ec != std::errc()) {
    return std::nullopt;
  }
  return static_cast<mode_t>(value);
#else
  return std::nullopt;
#endif
}

// The permission bits a new file gets from the mode 0666 and the process's
// umask, read without changing it where the system tells it (Linux), since
// setting it and setting it back would give another thread's files the
// wrong bits meanwhile. The build without files without a name stands for
// the systems that have neither, and reads it the other way.
mode_t new_file_mode() {
  if (const std::optional<mode_t> mask = umask_from_proc()) {
    return 0666 & ~*mask;
  }
  const mode_t mask = umask(022);
  umask(mask);
  return 0666 & ~mask;
}

}  // namespace

// What a file that replaces the old one `old` (open as `old_fd`) takes from
// it, so that it grants no one anything the old one did not: its group
// wherever the caller may set it (root always, with the owner too),
// whatever the directory's set-group-ID bit gave the new file; its
// permission bits; and its access control list. False where the access
// cannot be carried over.
bool take_over(int fd, int old_fd, const struct stat& old) {
  struct stat made;
  if (fstat(fd, &made) != 0) return false;
  const bool root = geteuid() == 0;
  if ((made.st_gid != old.st_gid || (root && made.st_uid != old.st_uid)) &&
      fchown(fd, root ? old.st_uid : static_cast<uid_t>(-1), old.st_gid) != 0 &&
      root && !not_held_here(errno)) {
    return false;
  }
  // The bits come last, so that the new file grants the named users of an
  // ACL nothing before it has the old file's ACL, and they agree with it.
  return copy_access_attributes(old_fd, fd, old.st_dev) &&
         (fchmod(fd, old.st_mode & 07777) == 0 || not_held_here(errno));
}

// Whether the errno of a failed creation, link or rename says the directory
// takes no new file (permissions, an append-only or read-only directory, a
// file system whose names are shorter than the usual 255 bytes), rather
// than that this one failed.
bool refusal(int error) {
  return error == EACCES || error == EPERM || error == EROFS ||
         error == ENAMETOOLONG;
}

bool give_final_access(int fd, const destination& to) {
  if (to.old != nullptr) return take_over(fd, to.old_fd, *to.old);
  if (take_default_acl(fd, to.dir) != inherited::none) return true;
  return fchmod(fd, new_file_mode()) == 0 || not_held_here(errno);
}

// Where the directory takes no new file, the old one is overwritten in
// place only where that cannot lose it to a limit or a full disk, nor
// write through another of its names: a regular file of the caller's with
// one name, its new length within the size limit and reserved before the
// first byte. A SIGKILL or a power cut during the write can still cut it;
// once it returns, the new text is on stable storage.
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

namespace {

// A FIFO, a device and the like that the rule lets the run reach take the
// bytes as they come. A FIFO is opened anew for writing alone (the descriptor
// `fd` that decided is closed first, as it would count as a reader), so that a
// FIFO without a reader fails at once instead of waiting for one; the file
// opened anew must be the one that decided.
bool write_directly(unique_fd& fd, const struct stat& info,
                    const destination& at, std::string_view bytes) {
  if (S_ISFIFO(info.st_mode)) {
    fd.reset();
    fd.reset(openat(at.dir, at.leaf,
                    O_WRONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
    struct stat again;
    if (!fd.valid() || fstat(fd.get(), &again) != 0 ||
        !same_inode(again, info)) {
      return false;
    }
  }
  return clear_nonblocking(fd.get()) && write_to_pipe(fd.get(), bytes);
}

// Where a temporary name of the caller's stays, the result names it, the
// first such name only.
void keep_name(write_result& result, bool kept, const char* name) {
  if (kept && result.leftover.empty()) {
    std::memcpy(result.leftover.text, name, temporary_room);
  }
}

}  // namespace

// The existing file's own protection holds: one this user may not write is
// refused, not renamed over. One that already holds exactly the new bytes
// keeps them and only gets the time of now, as a rewrite would give it.
write_result replace_text(const record_dir& dir, const char* leaf,
                          const output_text& text, named_folders* folders,
                          new_files* waiting, const temporary_names* listing) {
  target t;
  t.dir = dir.handle;
  t.leaf = leaf;
  write_result result;
  // The reason of a failure is the errno of the call that failed; the calls
  // that succeed leave it, and a refusal by the rule alone leaves none.
  errno = 0;
  const bool opened = open_target(t, access_for::writing);
  const destination to{t.dir, t.leaf, t.present ? &t.info : nullptr,
                       t.fd.get()};
  // A listing of the record's folder tells where a leftover may stand; a
  // link that led to another folder is looked at there.
  if (opened && (!t.present || S_ISREG(t.info.st_mode)) &&
      (t.dir != dir.handle || may_hold_leftover(listing, t.leaf))) {
    char stem[temporary_room];
    temporary_name(t.leaf, 0, stem);
    keep_name(result, take_leftover(t.dir, stem) == leftover::stuck, stem);
  }
  const bool regular = opened && t.present && S_ISREG(t.info.st_mode);
  const old_text old =
      regular && t.readable ? prove_old(t.fd.get(), t.info, text) : old_text{};
  // The text is made wherever the old file does not prove to hold it, even
  // where it will not be written, as its maker may count on it.
  const std::string_view bytes =
      old.proven ? std::string_view() : text.make(text.context);
  placed how = placed::failed;
  if (!opened) {
    // Refused.
  } else if (old.proven) {
    result.written = futimens(t.fd.get(), nullptr) == 0;
  } else if (t.present && !regular) {
    result.written = write_directly(t.fd, t.info, to, bytes);
  } else if (t.present && t.readable &&
             holds_bytes(t.fd.get(), t.info.st_size, bytes, old)) {
    result.written = futimens(t.fd.get(), nullptr) == 0;
    mark_old(t.fd.get(), text, bytes, old);
  } else {
    temporary file;
    const outcome placed_as =
        waiting != nullptr ? wait_beside(to, bytes, *waiting, file, folders)
                           : write_beside(to, bytes, file, folders);
    keep_name(result, placed_as.kept, file.name);
    how = placed_as.how;
  }
  switch (how) {
    case placed::done:
      result.written = true;
      note_folder(folders, t.dir);
      break;
    case placed::waiting:
      result.written = true;
      result.waiting = true;
      break;
    case placed::refused:
      // Where there is no old file, nothing is written in its place.
      result.written =
          t.present && overwrite_in_place(t.fd.get(), t.info, bytes);
      break;
    case placed::failed:
      break;
  }
  if (!t.fd.close()) result.written = false;
  if (!result.written) result.error = errno;
  return result;
}

namespace {

// The text's maker may write through its context, as convert's CSV does.
// cppcheck-suppress constParameterPointer
std::string_view given_bytes(void* bytes) {
  return *static_cast<const std::string_view*>(bytes);
}

}  // namespace

write_result replace_file(const record_dir& dir, const char* leaf,
                          std::string_view bytes, named_folders* folders,
                          new_files* waiting, const temporary_names* listing) {
  const output_text text{&bytes, given_bytes};
  return replace_text(dir, leaf, text, folders, waiting, listing);
}

}  // namespace rec2csv
