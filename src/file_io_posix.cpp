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
#ifdef __linux__
#include <sys/xattr.h>
#endif
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <csignal>
#include <cstring>
#include <optional>

#include "file_io.h"

// The build can leave files without a name unused, so that the named way,
// the only one of the systems without them and of many file systems, is
// tested on Linux as well.
#if defined(O_TMPFILE) && !defined(REC2CSV_NAMED_TEMPORARY)
#define REC2CSV_UNNAMED_FILES 1
#endif

namespace rec2csv {

void prepare_process() {
  // The fields the call reads are set; the rest of the structure is the
  // system's own.
  struct sigaction ignore;
  ignore.sa_handler = SIG_IGN;
  sigemptyset(&ignore.sa_mask);
  ignore.sa_flags = 0;
  sigaction(SIGPIPE, &ignore, nullptr);
  sigaction(SIGXFSZ, &ignore, nullptr);
}

std::span<const char* const> utf8_arguments(int argc, char** argv) {
  return {argv, static_cast<std::size_t>(argc)};
}

std::size_t leaf_start(std::string_view name) {
  const std::size_t slash = name.rfind('/');
  return slash == std::string_view::npos ? 0 : slash + 1;
}

// Here names are matched only where the Windows build's matcher runs
// natively, in its tests: ASCII letters fold, every other byte is itself.
bool same_name_character(std::string_view a, std::string_view b) {
  const auto lower = [](char c) {
    return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
  };
  return std::equal(a.begin(), a.end(), b.begin(), b.end(),
                    [&](char x, char y) { return lower(x) == lower(y); });
}

namespace {

// A directory is opened only to reach the files in it, which needs no
// permission to list it where the system offers that.
#ifdef O_PATH
constexpr int directory_flags = O_PATH | O_DIRECTORY | O_CLOEXEC;
#else
constexpr int directory_flags = O_RDONLY | O_DIRECTORY | O_CLOEXEC;
#endif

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

}  // namespace

bool open_record_dir(std::string_view path, record_dir& dir) {
  dir.path.assign(path);
  // The working directory is a handle of the process already: a rename of
  // its path does not move the process.
  if (dir.path.empty()) {
    dir.handle = AT_FDCWD;
    return true;
  }
  dir.handle = open(dir.path.c_str(), directory_flags);
  return dir.handle >= 0;
}

void close_record_dir(record_dir& dir) {
  if (dir.handle >= 0) close(dir.handle);
  dir.handle = -1;
}

bool exists(const record_dir& dir, const char* leaf) {
  struct stat info;
  return fstatat(dir.handle, leaf, &info, 0) == 0;
}

file_identity identity_of(const record_dir& dir, const char* leaf) {
  struct stat info;
  if (fstatat(dir.handle, leaf, &info, 0) != 0) return {};
  return {true, static_cast<unsigned long long>(info.st_dev),
          static_cast<unsigned long long>(info.st_ino)};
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

// Makes the reads and writes of `fd`, opened without waiting, wait again.
bool clear_nonblocking(int fd) {
  const int flags = fcntl(fd, F_GETFL);
  return flags >= 0 && fcntl(fd, F_SETFL, flags & ~O_NONBLOCK) == 0;
}

// Writes all of `bytes` to a FIFO or device, where a reader that goes away
// must fail the write, never end the process (a library's host may not
// ignore SIGPIPE): the signal is blocked in this thread for the write, and
// the one the write raised is taken away before the mask is restored.
bool write_to_pipe(int fd, std::string_view bytes) {
  sigset_t pipe_signal, before, pending;
  sigemptyset(&pipe_signal);
  sigaddset(&pipe_signal, SIGPIPE);
  pthread_sigmask(SIG_BLOCK, &pipe_signal, &before);
  const bool was_pending =
      sigpending(&pending) == 0 && sigismember(&pending, SIGPIPE) == 1;
  const bool written = write_all(fd, bytes) == bytes.size();
  if (!written && errno == EPIPE && !was_pending) {
    const timespec now{};
    while (sigtimedwait(&pipe_signal, nullptr, &now) < 0 && errno == EINTR) {
    }
  }
  pthread_sigmask(SIG_SETMASK, &before, nullptr);
  return written;
}

constexpr int existing_flags = O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC;

// Reads the symbolic link `leaf` in `dir` into `text` where the rule lets
// the run follow it.
bool read_trusted_link(int dir, const char* leaf, char (&text)[4096]) {
  struct stat info;
  ssize_t n = -1;
#ifdef O_PATH
  // The link is opened itself, so that its owner and its text come from
  // the same link, whatever is renamed over it meanwhile.
  const int link = openat(dir, leaf, O_PATH | O_NOFOLLOW | O_CLOEXEC);
  if (link < 0) return false;
  if (fstat(link, &info) == 0 && S_ISLNK(info.st_mode) && may_reach(info)) {
    n = readlinkat(link, "", text, sizeof text);
  }
  close(link);
#else
  struct stat again;
  if (fstatat(dir, leaf, &info, AT_SYMLINK_NOFOLLOW) == 0 &&
      S_ISLNK(info.st_mode) && may_reach(info)) {
    n = readlinkat(dir, leaf, text, sizeof text);
  }
  if (n > 0 && (fstatat(dir, leaf, &again, AT_SYMLINK_NOFOLLOW) != 0 ||
                again.st_ino != info.st_ino || again.st_uid != info.st_uid)) {
    n = -1;
  }
#endif
  if (n <= 0 || static_cast<std::size_t>(n) == sizeof text) return false;
  text[n] = '\0';
  return true;
}

// An existing file a run reads or writes: where the links the rule lets it
// follow lead, opened (fd >= 0) or not there yet (fd -1, `present` false).
// `dir` is closed by the caller where it differs from the record's
// directory.
struct target {
  int dir;
  const char* leaf;
  int fd = -1;
  bool readable = true;
  bool present = false;
  struct stat info = {};
  char text[2][4096];  // the texts of the links followed, in turn
};

enum class access_for { reading, writing };

// Opens what `t.leaf` in `t.dir` names, for reading, or for writing and if
// it may be for reading too, following the links the rule lets the run
// follow, each relative to the directory that holds it. Nothing opened can
// wait: a FIFO without a writer or reader opens at once. False when the
// file is refused, by the rule or by the system.
bool open_target(target& t, int record, access_for use) {
  int replaced = 0;
  for (int links = 0; links < 40; ++links) {
    if (use == access_for::reading) {
      t.fd = openat(t.dir, t.leaf, O_RDONLY | existing_flags);
    } else {
      t.fd = openat(t.dir, t.leaf, O_RDWR | existing_flags);
      if (t.fd < 0 && errno == EACCES) {
        t.readable = false;
        t.fd = openat(t.dir, t.leaf, O_WRONLY | existing_flags);
      }
    }
    if (t.fd >= 0) {
      t.present = true;
      if (fstat(t.fd, &t.info) == 0) return may_reach(t.info);
      // FUSE FAT says a file is gone once another run's rename has put a
      // new one in its place since it was opened: the name is opened
      // again, a few times; the count of links stays, and with it the
      // buffer that holds the leaf.
      if (errno != ENOENT || ++replaced > 8) return false;
      close(t.fd);
      t.fd = -1;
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
    const int next = openat(t.dir, slash == text ? "/" : text, directory_flags);
    if (next < 0) return false;
    // Every directory but the record's own was opened here.
    if (t.dir != record) close(t.dir);
    t.dir = next;
    t.leaf = slash + 1;
  }
  return false;
}

// Brings the data of the file `fd` to stable storage, with what the new
// length needs to find it; macOS's fsync stops at the drive's cache, and
// F_FULLFSYNC goes through it where the drive honours that. A file system
// that keeps nothing to flush (some FUSE ones) says so by EINVAL, ENOTSUP
// or ENOSYS, which leaves nothing undone.
bool flush_data(int fd) {
#ifdef F_FULLFSYNC
  if (fcntl(fd, F_FULLFSYNC) == 0) return true;
  const int flushed = fsync(fd);
#else
  const int flushed = fdatasync(fd);
#endif
  return flushed == 0 || errno == EINVAL || errno == ENOTSUP || errno == ENOSYS;
}

}  // namespace

named_folders::~named_folders() {
  for (const folder& f : held) {
    if (f.handle >= 0) close(f.handle);
  }
}

bool flush_folders(named_folders& folders) {
  bool all = true;
  for (const named_folders::folder& f : folders.held) {
    if (f.handle < 0 || (fsync(f.handle) != 0 && errno != EINVAL)) all = false;
    if (f.handle >= 0) close(f.handle);
  }
  folders.held.clear();
  return all;
}

read_result read_start(const record_dir& dir, const char* leaf,
                       std::span<std::byte> buffer) {
  target t;
  t.dir = dir.handle;
  t.leaf = leaf;
  read_result result{false, false, 0};
  // A FIFO or a device the rule lets the run read was opened without
  // waiting; its reads wait as they would for the caller's own command.
  if (open_target(t, dir.handle, access_for::reading) &&
      (S_ISREG(t.info.st_mode) || clear_nonblocking(t.fd))) {
    result.opened = true;
    // A regular file's read comes short only at its end, so one read has
    // a header or sample file whole; other files are read to their end.
    const bool regular = S_ISREG(t.info.st_mode);
    while (result.length < buffer.size()) {
      const std::size_t want = buffer.size() - result.length;
      const ssize_t n = read(t.fd, buffer.data() + result.length, want);
      if (n < 0 && errno == EINTR) continue;
      if (n < 0) result.failed = true;
      if (n <= 0) break;
      result.length += static_cast<std::size_t>(n);
      if (regular && static_cast<std::size_t>(n) < want) break;
    }
  }
  if (t.fd >= 0) close(t.fd);
  if (t.dir != dir.handle) close(t.dir);
  return result;
}

namespace {

constexpr std::size_t name_room = temporary_room;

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

enum class leftover { free, held, stuck };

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

// While a file of this run's has a name of its own, every signal that would
// end the process waits, so that it ends with the file renamed or removed:
// all but SIGKILL and SIGSTOP, which cannot wait, and the ones a fault
// raises in this thread (a blocked one would end the process all the same).
// Only the calling thread's mask changes, so that a host's other threads
// keep theirs; a signal sent to the process that one of them takes is not
// held.
void hold_stop_signals(sigset_t& before) {
  sigset_t stops;
  sigfillset(&stops);
  for (const int fault :
       {SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGTRAP, SIGSYS, SIGABRT}) {
    sigdelset(&stops, fault);
  }
  pthread_sigmask(SIG_BLOCK, &stops, &before);
}

void release_stop_signals(const sigset_t& before) {
  pthread_sigmask(SIG_SETMASK, &before, nullptr);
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

// Whether the errno of a failed fchmod or fchown says only that the file
// system cannot hold permission bits or owners (FAT, many shares).
bool not_held_here(int error) {
  return error == EPERM || error == ENOSYS || error == EOPNOTSUPP ||
         error == EINVAL;
}

#ifdef __linux__
// The extended attributes that carry access on Linux: POSIX ACLs, and the
// ACLs of NFSv4 and of rich ACLs where a file system keeps those.
constexpr const char* access_attributes[] = {
    "system.posix_acl_access", "system.nfs4_acl", "system.richacl"};

// Gives the file `fd` the access attributes of `old_fd`. False where one of
// them cannot be read whole or carried over.
bool copy_access_attributes(int old_fd, int fd) {
  for (const char* name : access_attributes) {
    char value[8192];
    const ssize_t n = fgetxattr(old_fd, name, value, sizeof value);
    if (n < 0 && (errno == ENODATA || errno == ENOTSUP || errno == ENOSYS)) {
      continue;
    }
    if (n < 0 ||
        fsetxattr(fd, name, value, static_cast<std::size_t>(n), 0) != 0) {
      return false;
    }
  }
  return true;
}
#else
// The other systems' ACLs are not carried over.
bool copy_access_attributes(int, int) { return true; }
#endif

// The process's umask as /proc gives it where Linux has it; nothing elsewhere.
std::optional<mode_t> umask_from_proc() {
#if defined(__linux__) && !defined(REC2CSV_NAMED_TEMPORARY)
  const int status = open("/proc/self/status", O_RDONLY | O_CLOEXEC);
  if (status < 0) return std::nullopt;
  char text[2048];
  const ssize_t n = read(status, text, sizeof text - 1);
  close(status);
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
  if (fchmod(fd, old.st_mode & 07777) != 0 && !not_held_here(errno)) {
    return false;
  }
  return copy_access_attributes(old_fd, fd);
}

enum class placed { done, failed, refused };

// Keeps the folder `dir`, where a new name was just given, for the flush at
// the end of the run, once; a handle of the folder to reach files may not
// flush it, so it is opened anew for reading.
void note_folder(named_folders* folders, int dir) {
  if (folders == nullptr || !folders->wanted) return;
  struct stat info;
  if (fstatat(dir, ".", &info, 0) != 0) {
    folders->held.push_back({-1, 0, 0});
    return;
  }
  const auto device = static_cast<std::uint64_t>(info.st_dev);
  const auto inode = static_cast<std::uint64_t>(info.st_ino);
  if (std::any_of(folders->held.begin(), folders->held.end(),
                  [&](const named_folders::folder& f) {
                    return f.device == device && f.inode == inode;
                  })) {
    return;
  }
  folders->held.push_back(
      {openat(dir, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC), device, inode});
}

// Whether a file of `size` bytes is within the process's file-size limit.
bool within_size_limit(std::size_t size) {
  rlimit limit{};
  return getrlimit(RLIMIT_FSIZE, &limit) == 0 &&
         (limit.rlim_cur == RLIM_INFINITY || size <= limit.rlim_cur);
}

// Whether the errno of a failed creation, link or rename says the directory
// takes no new file (permissions, an append-only or read-only directory, a
// file system whose names are shorter than the usual 255 bytes), rather
// than that this one failed.
bool refusal(int error) {
  return error == EACCES || error == EPERM || error == EROFS ||
         error == ENAMETOOLONG;
}

// The files of one replacement: the directory and name of the file, and
// the old file's state where there is one.
struct destination {
  int dir;
  const char* leaf;
  const struct stat* old;  // nullptr where there is no file yet
  int old_fd;              // the old file, open, where there is one
};

bool give_final_access(int fd, const destination& to) {
  if (to.old != nullptr) return take_over(fd, to.old_fd, *to.old);
  return fchmod(fd, new_file_mode()) == 0 || not_held_here(errno);
}

// Puts the complete file named `temporary` in place of `to`, or removes it.
placed rename_into_place(const destination& to, const char* temporary,
                         bool& leftover_kept) {
  if (renameat(to.dir, temporary, to.dir, to.leaf) == 0) return placed::done;
  const int error = errno;
  if (unlinkat(to.dir, temporary, 0) != 0) leftover_kept = true;
  return refusal(error) ? placed::refused : placed::failed;
}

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
    if (renameat(to.dir, temporary, to.dir, to.leaf) == 0) return placed::done;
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

// Whether the file `fd` lives on a file system held in memory alone, whose
// flushes cost nothing and so gain nothing from being made together,
// nor from waiting.
bool kept_in_memory(int fd) {
#ifdef __linux__
  struct statfs where;
  return fstatfs(fd, &where) == 0 &&
         (where.f_type == TMPFS_MAGIC || where.f_type == RAMFS_MAGIC);
#else
  static_cast<void>(fd);
  return false;
#endif
}

// A new file written whole and not yet named: its descriptor, and for the
// named way the temporary name it holds, locked, until it is renamed.
struct written_file {
  int fd = -1;
  bool unnamed = false;
  char temporary[name_room];  // set where the file is created
};

// Starts the way of the new file `fd` to the disk, without waiting for it,
// so that a later flush of many files waits for them all at once.
void start_writeback(int fd) {
#ifdef SYNC_FILE_RANGE_WRITE
  static_cast<void>(sync_file_range(fd, 0, 0, SYNC_FILE_RANGE_WRITE));
#else
  static_cast<void>(fd);
#endif
}

// Removes a new file that will not be named.
void discard(int dir, written_file& file, bool& leftover_kept) {
  if (file.fd >= 0) close(file.fd);
  file.fd = -1;
  if (!file.unnamed && unlinkat(dir, file.temporary, 0) != 0) {
    leftover_kept = true;
  }
}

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

// Writes `bytes` to a new file for `to` that waits in `waiting` for its
// name, its way to the disk started, where it has no name yet; a named one
// is flushed and named at once. The stop signals wait from the first such
// file until end_waiting.
placed wait_beside(const destination& to, std::string_view bytes,
                   new_files& waiting, bool& leftover_kept, bool& waits) {
  static_assert(sizeof(sigset_t) <= sizeof waiting.signals_before);
  if (!waiting.holding_signals) {
    sigset_t before;
    hold_stop_signals(before);
    std::memcpy(waiting.signals_before, &before, sizeof before);
    waiting.holding_signals = true;
  }
  written_file file;
  const placed result = write_new(to, bytes, file, leftover_kept);
  if (result != placed::done) return result;
  // A named temporary file is flushed and named at once: a later record of
  // the batch could meet its name (the same CSV twice, or names that differ
  // in case on FAT) where no lock tells it from a leftover.
  // Systems that cannot tell a file kept in memory answer false always.
  // cppcheck-suppress knownConditionTrueFalse
  if (!file.unnamed || kept_in_memory(file.fd)) {
    waits = false;
    if (!flush_data(file.fd)) {
      discard(to.dir, file, leftover_kept);
      return placed::failed;
    }
    return name_new(to, file, bytes, leftover_kept);
  }
  waits = true;
  start_writeback(file.fd);
  new_files::file w;
  w.handle = file.fd;
  w.unnamed = file.unnamed;
  // The folder and the old file stay open for the naming, whatever the
  // caller closes meanwhile.
  w.dir = to.dir < 0 ? to.dir : fcntl(to.dir, F_DUPFD_CLOEXEC, 0);
  w.old = to.old_fd < 0 ? -1 : fcntl(to.old_fd, F_DUPFD_CLOEXEC, 0);
  if (w.dir == -1 || (to.old_fd >= 0 && w.old < 0)) {
    discard(to.dir, file, leftover_kept);
    if (w.dir >= 0) close(w.dir);
    if (w.old >= 0) close(w.old);
    return placed::failed;
  }
  w.leaf = to.leaf;
  w.temporary = file.temporary;
  w.bytes.assign(bytes);
  waiting.files.push_back(std::move(w));
  return placed::done;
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

// A FIFO, a device and the like that the rule lets the run reach take the
// bytes as they come. A FIFO is opened anew for writing alone (the descriptor
// `fd` that decided is closed first, as it would count as a reader), so that a
// FIFO without a reader fails at once instead of waiting for one; the file
// opened anew must be the one that decided.
bool write_directly(int& fd, const struct stat& info, const destination& at,
                    std::string_view bytes) {
  if (S_ISFIFO(info.st_mode)) {
    close(fd);
    fd = openat(at.dir, at.leaf,
                O_WRONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    struct stat again;
    if (fd < 0 || fstat(fd, &again) != 0 || again.st_ino != info.st_ino ||
        again.st_dev != info.st_dev) {
      return false;
    }
  }
  return clear_nonblocking(fd) && write_to_pipe(fd, bytes);
}

}  // namespace

bool remove_leftover(const record_dir& dir, const char* leaf) {
  char temporary[name_room];
  temporary_name(leaf, 0, temporary);
  return take_leftover(dir.handle, temporary) != leftover::stuck;
}

// The existing file's own protection holds: one this user may not write is
// refused, not renamed over. One that already holds exactly the new bytes
// keeps them and only gets the time of now, as a rewrite would give it.
write_result replace_file(const record_dir& dir, const char* leaf,
                          std::string_view bytes, named_folders* folders,
                          new_files* waiting) {
  target t;
  t.dir = dir.handle;
  t.leaf = leaf;
  write_result result{false, false};
  const bool opened = open_target(t, dir.handle, access_for::writing);
  const destination to{t.dir, t.leaf, t.present ? &t.info : nullptr, t.fd};
  if (opened && (!t.present || S_ISREG(t.info.st_mode))) {
    char temporary[name_room];
    temporary_name(t.leaf, 0, temporary);
    if (take_leftover(t.dir, temporary) == leftover::stuck) {
      result.leftover_kept = true;
    }
  }
  if (!opened) {
    // Refused.
  } else if (!t.present) {
    result.written =
        (waiting != nullptr
             ? wait_beside(to, bytes, *waiting, result.leftover_kept,
                           result.waiting)
             : write_beside(to, bytes, result.leftover_kept)) == placed::done;
    result.waiting = result.written && result.waiting;
    if (result.written && !result.waiting) note_folder(folders, t.dir);
  } else if (!S_ISREG(t.info.st_mode)) {
    result.written = write_directly(t.fd, t.info, to, bytes);
  } else if (t.readable && same_contents(t.fd, t.info.st_size, bytes)) {
    result.written = futimens(t.fd, nullptr) == 0;
  } else {
    switch (waiting != nullptr
                ? wait_beside(to, bytes, *waiting, result.leftover_kept,
                              result.waiting)
                : write_beside(to, bytes, result.leftover_kept)) {
      case placed::done:
        result.written = true;
        if (!result.waiting) note_folder(folders, t.dir);
        break;
      case placed::refused:
        result.written = overwrite_in_place(t.fd, t.info, bytes);
        break;
      case placed::failed:
        break;
    }
  }
  if (t.fd >= 0 && close(t.fd) != 0) result.written = false;
  if (t.dir != dir.handle) close(t.dir);
  return result;
}

namespace {

// One of the threads that flush a batch: every `step`th waiting file from
// `first` on.
struct flush_share {
  std::vector<new_files::file>* files;
  std::size_t first;
  std::size_t step;
};

void flush_files(void* context) {
  const flush_share& share = *static_cast<const flush_share*>(context);
  std::vector<new_files::file>& files = *share.files;
  for (std::size_t i = share.first; i < files.size(); i += share.step) {
    if (files[i].handle >= 0) files[i].flushed = flush_data(files[i].handle);
  }
}

}  // namespace

void flush_waiting(new_files& waiting) {
  // Flushes made at the same moment share the journal's commit and the
  // drive's cache flush, which one after another each pay for again.
  std::vector<new_files::file>& files = waiting.files;
  const std::size_t helpers =
      // cppcheck-suppress knownConditionTrueFalse
      files.empty() || kept_in_memory(files.front().handle)
          ? 1
          : std::min<std::size_t>(files.size(), 16);
  flush_share shares[16];
  worker_thread* threads[16] = {};
  for (std::size_t t = 0; t < helpers; ++t) {
    shares[t] = {&files, t, helpers};
    if (t > 0) threads[t] = start_thread(flush_files, &shares[t]);
  }
  // A share that got no thread is flushed here.
  for (std::size_t t = 0; t < helpers; ++t) {
    if (t == 0 || threads[t] == nullptr) flush_files(&shares[t]);
  }
  for (std::size_t t = 1; t < helpers; ++t) {
    if (threads[t] != nullptr) join_thread(threads[t]);
  }
}

namespace {

// The waiting file `w` as the naming knows a new file.
written_file waiting_file(new_files::file& w) {
  written_file file;
  file.fd = w.handle;
  file.unnamed = w.unnamed;
  w.temporary.copy(file.temporary, sizeof file.temporary - 1);
  file.temporary[std::min(w.temporary.size(), sizeof file.temporary - 1)] =
      '\0';
  w.handle = -1;
  return file;
}

void let_go(new_files::file& w) {
  if (w.old >= 0) close(w.old);
  if (w.dir >= 0) close(w.dir);
  w.old = -1;
  w.dir = -1;
}

}  // namespace

write_result name_waiting(new_files& waiting, std::size_t index,
                          named_folders* folders) {
  new_files::file& w = waiting.files[index];
  write_result result{false, false};
  struct stat old;
  const bool present = w.old >= 0 && fstat(w.old, &old) == 0;
  const destination to{w.dir, w.leaf.c_str(), present ? &old : nullptr, w.old};
  written_file file = waiting_file(w);
  placed placed_as = placed::failed;
  if (!w.flushed || (w.old >= 0 && !present)) {
    discard(w.dir, file, result.leftover_kept);
  } else {
    placed_as = name_new(to, file, w.bytes, result.leftover_kept);
  }
  switch (placed_as) {
    case placed::done:
      result.written = true;
      note_folder(folders, w.dir);
      break;
    case placed::refused:
      result.written = present && overwrite_in_place(w.old, old, w.bytes);
      break;
    case placed::failed:
      break;
  }
  if (w.old >= 0 && close(w.old) != 0) result.written = false;
  w.old = -1;
  let_go(w);
  return result;
}

void drop_waiting(new_files& waiting, std::size_t index) {
  new_files::file& w = waiting.files[index];
  written_file file = waiting_file(w);
  if (file.fd >= 0) {
    bool kept = false;
    discard(w.dir, file, kept);
  }
  let_go(w);
}

void end_waiting(new_files& waiting) {
  for (std::size_t i = 0; i < waiting.files.size(); ++i) {
    drop_waiting(waiting, i);
  }
  waiting.files.clear();
  if (waiting.holding_signals) {
    sigset_t before;
    std::memcpy(&before, waiting.signals_before, sizeof before);
    release_stop_signals(before);
    waiting.holding_signals = false;
  }
}

new_files::~new_files() { end_waiting(*this); }

void report(report_stream stream, std::string_view bytes) {
  static_cast<void>(write_all(stream == report_stream::output ? 1 : 2, bytes));
}

bool directory_entries(const record_dir& dir,
                       std::vector<std::string>& entries) {
  // The record's handle may only reach files; listing needs one opened for
  // reading.
  const int listing =
      openat(dir.handle, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (listing < 0) return false;
  DIR* directory = fdopendir(listing);
  if (directory == nullptr) {
    close(listing);
    return false;
  }
  errno = 0;
  while (const dirent* entry = readdir(directory)) {
    const std::string_view entry_name = entry->d_name;
    if (entry_name != "." && entry_name != "..") {
      entries.emplace_back(entry_name);
    }
  }
  const bool complete = errno == 0;
  return closedir(directory) == 0 && complete;
}

bool is_folder(const record_dir& dir, const char* leaf) {
  struct stat info;
  return fstatat(dir.handle, *leaf == '\0' ? "." : leaf, &info, 0) == 0 &&
         S_ISDIR(info.st_mode);
}

bool folder_entries(const record_dir& dir, std::vector<folder_entry>& entries) {
  const int listing =
      openat(dir.handle, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (listing < 0) return false;
  DIR* directory = fdopendir(listing);
  if (directory == nullptr) {
    close(listing);
    return false;
  }
  errno = 0;
  while (const dirent* entry = readdir(directory)) {
    const std::string_view entry_name = entry->d_name;
    if (entry_name == "." || entry_name == "..") continue;
    bool folder = false;
#ifdef DT_DIR
    folder = entry->d_type == DT_DIR;
    if (entry->d_type == DT_UNKNOWN)
#endif
    {
      // Some file systems leave the kind out of the listing.
      struct stat info;
      folder =
          fstatat(listing, entry->d_name, &info, AT_SYMLINK_NOFOLLOW) == 0 &&
          S_ISDIR(info.st_mode);
    }
    entries.push_back({std::string(entry_name), folder});
    errno = 0;
  }
  const bool complete = errno == 0;
  return closedir(directory) == 0 && complete;
}

bool make_record_dir(const record_dir& base, std::string_view relative,
                     record_dir& dir) {
  dir.path.assign(base.path).append(relative);
  int at = base.handle;
  std::string part;
  std::size_t start = 0;
  bool made_any = false;
  while (start < relative.size()) {
    std::size_t end = relative.find('/', start);
    if (end == std::string_view::npos) end = relative.size();
    part.assign(relative.substr(start, end - start));
    start = end + 1;
    if (part.empty()) continue;
    int next = openat(at, part.c_str(), directory_flags);
    if (next < 0 && errno == ENOENT) {
      // Another run, or another thread of this one, may make it meanwhile.
      if (mkdirat(at, part.c_str(), 0777) == 0 || errno == EEXIST) {
        next = openat(at, part.c_str(), directory_flags);
      }
    }
    if (made_any) close(at);
    if (next < 0) {
      dir.handle = -1;
      return false;
    }
    at = next;
    made_any = true;
  }
  dir.handle = made_any ? at : openat(base.handle, ".", directory_flags);
  return dir.handle >= 0;
}

bool read_whole(const char* path, std::string& bytes) {
  const bool standard_input = std::strcmp(path, "-") == 0;
  const int fd = standard_input ? 0 : open(path, O_RDONLY | O_CLOEXEC);
  if (fd < 0) return false;
  bool ok = true;
  char piece[65536];
  for (;;) {
    const ssize_t n = read(fd, piece, sizeof piece);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) ok = false;
    if (n <= 0) break;
    bytes.append(piece, static_cast<std::size_t>(n));
  }
  if (!standard_input) close(fd);
  return ok;
}

bool error_stream_is_terminal() { return isatty(2) == 1; }

namespace {

// The signals held while a run converts on threads: every one whose
// default ends the process, but the faults, which must end it at once; the
// signals of job control and those ignored by default come through.
sigset_t stop_signals() {
  sigset_t stops;
  sigfillset(&stops);
  for (const int passing :
       {SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGTRAP, SIGSYS, SIGABRT, SIGCHLD,
        SIGCONT, SIGTSTP, SIGTTIN, SIGTTOU, SIGWINCH, SIGURG}) {
    sigdelset(&stops, passing);
  }
  return stops;
}

}  // namespace

void hold_stop_signals_for_threads() {
  const sigset_t stops = stop_signals();
  pthread_sigmask(SIG_BLOCK, &stops, nullptr);
}

int take_stop_signal() {
  const sigset_t stops = stop_signals();
  const timespec now{};
  const int taken = sigtimedwait(&stops, nullptr, &now);
  return taken > 0 ? taken : 0;
}

void end_by_signal(int signal_number) {
  std::signal(signal_number, SIG_DFL);
  sigset_t one;
  sigemptyset(&one);
  sigaddset(&one, signal_number);
  pthread_sigmask(SIG_UNBLOCK, &one, nullptr);
  raise(signal_number);
}

struct worker_thread {
  pthread_t id;
  void (*body)(void*);
  void* context;
};

namespace {

void* thread_start(void* thread) {
  auto* self = static_cast<worker_thread*>(thread);
  self->body(self->context);
  return nullptr;
}

}  // namespace

worker_thread* start_thread(void (*body)(void*), void* context) {
  auto* thread = new worker_thread{{}, body, context};
  if (pthread_create(&thread->id, nullptr, thread_start, thread) != 0) {
    delete thread;
    return nullptr;
  }
  return thread;
}

void join_thread(worker_thread* thread) {
  pthread_join(thread->id, nullptr);
  delete thread;
}

void pause_briefly() {
  const timespec moment{0, 1000000};
  nanosleep(&moment, nullptr);
}

unsigned processor_count() {
#if defined(__linux__)
  // The processors this process may run on, which a container or taskset
  // may make fewer than the machine's.
  cpu_set_t set;
  return sched_getaffinity(0, sizeof set, &set) == 0 && CPU_COUNT(&set) > 0
             ? static_cast<unsigned>(CPU_COUNT(&set))
             : 1u;
#else
  const long online = sysconf(_SC_NPROCESSORS_ONLN);
  return online > 0 ? static_cast<unsigned>(online) : 1u;
#endif
}

}  // namespace rec2csv
