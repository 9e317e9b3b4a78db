// The life of a new file of a replacement, from its creation to its name
// or its end. Each replacement takes the states one after another; a step
// that fails ends it dropped, and the old file stays as it was.
//
//   state    entered by                          goes on to
//   -------  ----------------------------------  ------------------------
//   unnamed  create: O_TMPFILE in the output's   named, linked, waiting,
//            folder, written whole               dropped
//   linked   create or link: a temporary name    named, dropped
//            of its own beside the output, made
//            new or linked to the unnamed file
//   waiting  an unnamed file of a batch, on its  unnamed, once the batch
//            way to the disk (waiting.cpp)       is flushed; dropped
//   named    commit: flushed, then linked to     (its end: the output holds
//            the output, or renamed over it      it whole)
//   dropped  drop: its temporary name removed,   (its end: nothing of it
//            or the unnamed file closed          stays)
//
// A file that is linked holds the stop signals until it is named or
// dropped, so that only SIGKILL can leave it; the next run takes it away as
// a leftover (leftovers.cpp). It has the mode 0600 until just before its
// commit, so that no other user can open a leftover to lock it. An unnamed file
// leaves nothing behind, and a first output with no old file goes from unnamed
// to named in one link.
#include "os/posix/new_file.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <optional>

#include "os/posix/access.h"
#include "os/posix/flush.h"
#include "os/posix/leftovers.h"
#include "os/posix/process.h"
#include "os/posix/resolve.h"

namespace rec2csv {

bool refusal(int error) {
  return error == EACCES || error == EPERM || error == EROFS ||
         error == ENAMETOOLONG;
}

namespace {

// Writes all of `bytes` to the new file `fd`. A write beyond the file-size
// limit, made while the stop signals are held, leaves the signal it raised
// waiting: it is taken away, so that the failure is only reported.
bool write_within_limit(int fd, std::string_view bytes) {
  if (write_all(fd, bytes) == bytes.size()) return true;
  if (errno == EFBIG) take_waiting_signal(SIGXFSZ);
  return false;
}

// The temporary name beside `leaf` (see temporary_stem()), and for
// `attempt` above 0 a further suffix that differs between runs and
// attempts, which add_attempt_suffix writes at `at` with the terminating
// zero.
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

void temporary_name(const char* leaf, unsigned attempt,
                    char (&name)[temporary_room]) {
  const std::size_t length = temporary_stem(leaf, name);
  if (attempt > 0) add_attempt_suffix(name + length, attempt);
}

// Gives the new file `file` a temporary name beside `to.leaf` that no one
// else holds, holding the stop signals first: `make()` tries the name in
// file.name (creating the file, or linking the one without a name) and
// gives 0 or the errno; `keep()` says how it ends once the name is made, or
// nullopt where the name was lost meanwhile and the next try is due. A name
// held by another run is passed over for one with a further suffix, and a
// leftover of the caller's taken away and its name tried again; one that
// stays ends the claim refused, kept. A failure to make a name ends it
// refused where any error refuses or the error is a refusal, else failed.
template <typename Make, typename Keep>
outcome claim_temporary_name(const destination& to, temporary& file,
                             bool any_error_refuses, Make make, Keep keep) {
  file.signals.hold();
  unsigned attempt = 0;
  for (int tries = 0; tries < 100; ++tries) {
    temporary_name(to.leaf, attempt, file.name);
    const int error = make();
    if (error == EEXIST) {
      switch (take_leftover(to.dir, file.name)) {
        case leftover::free:
          break;
        case leftover::held:
          ++attempt;
          break;
        case leftover::stuck:
          return {placed::refused, true};
      }
      continue;
    }
    if (error != 0) {
      return {any_error_refuses || refusal(error) ? placed::refused
                                                  : placed::failed};
    }
    if (const std::optional<outcome> ended = keep()) return *ended;
  }
  return {placed::failed};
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

// Takes the temporary name of `file` away again and ends as `how`, kept
// where the directory will not let the name go.
outcome unname(int dir, const temporary& file, placed how) {
  return {how, unlinkat(dir, file.name, 0) != 0};
}

}  // namespace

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
  if (!write_within_limit(file.fd.get(), bytes)) return discard(to.dir, file);
  return created;
}

// Gives the new file `fd` its output's access, the old file's or what a
// first file gets, just before it takes the name. Until then it keeps the
// mode 0600 it was made with, so that no other user can open it, nor lock
// it to pass for a run writing it where a killed run left it.
bool give_final_access(int fd, const destination& to) {
  return to.old != nullptr ? take_over(fd, to.old_fd, *to.old)
                           : give_first_access(fd, to.dir);
}

// A first file's name that its folder's listing showed free may have been
// taken since, by another run or by a name the file system takes as the
// same one. What holds it now is looked up into `found` as any replacement
// looks up its old file, and `over` says where the new file goes: in place
// of a regular file in the folder that the rule lets the run write, or to
// the name where it is still free. Anything
// else keeps the name, and the new file fails with EEXIST.
bool look_up_newcomer(const destination& to, target& found, destination& over) {
  found.dir = to.dir;
  found.leaf = to.leaf;
  if (!open_target(found, access_for::writing)) {
    // What the rule refuses keeps the name it took.
    if (found.present) errno = EEXIST;
    return false;
  }
  over = {to.dir, to.leaf, nullptr, -1};
  if (!found.present) return true;
  if (!S_ISREG(found.info.st_mode) || found.dir != to.dir) {
    errno = EEXIST;
    return false;
  }
  over.old = &found.info;
  over.old_fd = found.fd.get();
  return true;
}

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
  if (to.fresh) {
    target found;
    destination over = to;
    if (!look_up_newcomer(to, found, over)) return {placed::failed};
    return name_anonymous_file(over, file, flushed_named);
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
    if ((to.old != nullptr && !take_over(file.fd.get(), to.old_fd, *to.old)) ||
        (flushed_named && !flush_named(file.fd.get()))) {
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
  // A file that replaces an old one takes a temporary name on its way,
  // and keeps the mode 0600 until just before it is renamed; a first file
  // goes straight to its name, with the access open() gives it.
  unique_fd fd(openat(to.dir, ".", O_TMPFILE | O_WRONLY | O_CLOEXEC,
                      to.old != nullptr ? 0600 : 0666));
  if (!fd.valid()) {
    const int error = errno;
    if (!refusal(error) && error != ENOSPC && error != EDQUOT) {
      return std::nullopt;
    }
    return outcome{refusal(error) ? placed::refused : placed::failed};
  }
  if (!write_within_limit(fd.get(), bytes)) return outcome{placed::failed};
  file.fd = std::move(fd);
  file.unnamed = true;
  return outcome{placed::done};
}

#endif

}  // namespace

outcome write_new(const destination& to, std::string_view bytes,
                  temporary& file) {
  // A text beyond the size limit fails before a file is made for it, where
  // the signal a write beyond it raises could end the process. A batch
  // holds that signal with the others, so that such a write only fails,
  // and the limit, which a library's host may change, is not asked again
  // for each of its files.
  if (!file.signals.by_batch && !within_size_limit(bytes.size())) {
    errno = EFBIG;
    return {placed::failed};
  }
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
  target found;
  destination over = to;
  if ((to.fresh && !look_up_newcomer(to, found, over)) ||
      !give_final_access(file.fd.get(), over)) {
    return discard(to.dir, file);
  }
  const unique_fd lock(dup(file.fd.get()));
  if (!file.fd.close() || !lock.valid()) return discard(to.dir, file);
  if (rename_over(to.dir, file.name, over.leaf)) return {placed::done};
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

}  // namespace rec2csv
