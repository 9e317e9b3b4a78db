// What the files of the POSIX seam share among themselves: the flags they
// open with, an existing file's handles, and the steps of a replacement.
// Nothing here is the seam's own interface, which is os/file_io.h.
#pragma once

#include <fcntl.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>

#include <cerrno>
#include <cstddef>
#include <optional>
#include <string_view>

#include "os/file_io.h"
#include "os/handle.h"

// The build can leave files without a name unused, so that the named way,
// the only one of the systems without them and of many file systems, is
// tested on Linux as well.
#if defined(O_TMPFILE) && !defined(REC2CSV_NAMED_TEMPORARY)
#define REC2CSV_UNNAMED_FILES 1
#endif

namespace rec2csv {

// A directory is opened only to reach the files in it, which needs no
// permission to list it where the system offers that.
#ifdef O_PATH
constexpr int directory_flags = O_PATH | O_DIRECTORY | O_CLOEXEC;
#else
constexpr int directory_flags = O_RDONLY | O_DIRECTORY | O_CLOEXEC;
#endif

constexpr int existing_flags = O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC;

// Whether two states are of one file.
inline bool same_inode(const struct stat& a, const struct stat& b) {
  return a.st_ino == b.st_ino && a.st_dev == b.st_dev;
}

// An existing file a run reads or writes: where the links the rule lets it
// follow lead, opened (fd valid) or not there yet (`present` false). `dir`
// is the record's directory, or `followed`, one a link led to.
struct target {
  int dir;
  const char* leaf;
  unique_fd followed;
  unique_fd fd;
  bool readable = true;
  bool present = false;
  struct stat info;    // set where the file is opened, and read only then
  char text[2][4096];  // the texts of the links followed, in turn
};

enum class access_for { reading, writing };

enum class leftover : unsigned char { free, held, stuck };

// How a new file went: named in place, written whole and waiting for its
// name (in a new_files), not written, or refused by the directory, which
// takes no new file there.
enum class placed : unsigned char { done, waiting, failed, refused };

// The outcome of a step of a replacement; `kept` where the temporary name
// the step held stays, as the directory refuses to let it go.
struct outcome {
  placed how;
  bool kept = false;
};

// The files of one replacement: the directory and name of the file, and
// the old file's state where there is one.
struct destination {
  int dir;
  const char* leaf;
  const struct stat* old;  // nullptr where there is no file yet
  int old_fd;              // the old file, open, where there is one
};

// The signals that would end the process, held (see hold_stop_signals())
// from hold() until the object goes.
struct held_signals {
  bool holding = false;
  bool by_batch = false;  // a batch holds them already, for all its files
  sigset_t before;
  // cppcheck-suppress uninitMemberVar
  held_signals() = default;
  held_signals(const held_signals&) = delete;
  held_signals& operator=(const held_signals&) = delete;
  ~held_signals();
  void hold();
};

// A new file written whole and not yet named: its descriptor, and for the
// named way the temporary name it holds, locked, until it is renamed; the
// file without a name takes a temporary name only on its way to replacing
// an old file. The stop signals are held from the moment it has a name.
struct temporary {
  unique_fd fd;
  bool unnamed = false;
  char name[temporary_room];  // set where a name is given
  held_signals signals;
};

// posix/process.cpp
// Writes as much of `bytes` as the file takes; the count written.
std::size_t write_all(int fd, std::string_view bytes);

// Writes all of `bytes` to a FIFO or device, where a reader that goes away
// must fail the write, never end the process (a library's host may not
// ignore SIGPIPE): the signal is blocked in this thread for the write, and
// the one the write raised is taken away before the mask is restored.
bool write_to_pipe(int fd, std::string_view bytes);

// While a file of this run's has a name of its own, every signal that would
// end the process waits, so that it ends with the file renamed or removed:
// all but SIGKILL and SIGSTOP, which cannot wait, and the ones a fault
// raises in this thread (a blocked one would end the process all the same).
// Only the calling thread's mask changes, so that a host's other threads
// keep theirs; a signal sent to the process that one of them takes is not
// held.
void hold_stop_signals(sigset_t& before);

void release_stop_signals(const sigset_t& before);

inline held_signals::~held_signals() {
  if (holding) release_stop_signals(before);
}

// posix/directory.cpp
// The rule of what a run may reach through a name it did not create: a
// regular file or a directory as the system's permissions allow, anything
// else only where its owner is the caller or root.
bool may_reach(const struct stat& object);

// Reads the symbolic link `leaf` in `dir` into `text`, ended by a zero
// byte, where the rule lets the run follow it: a link of the caller's or
// root's, whose text fits. False otherwise.
bool read_trusted_link(int dir, const char* leaf, char (&text)[4096]);

// Opens what `t.leaf` in `t.dir` names, for reading, or for writing and if
// it may be for reading too, following the links the rule lets the run
// follow, each relative to the directory that holds it. Nothing opened can
// wait: a FIFO without a writer or reader opens at once. False when the
// file is refused, by the rule or by the system.
bool open_target(target& t, access_for use);

// posix/resolve.cpp
// The one resolver of the seam: opens the folder `path` (parts separated
// by '/'; one starting with '/' from the root, else from `start`, a folder's
// handle or AT_FDCWD; empty for `start` itself) one part at a time, without
// waiting, where no part is a link but one of the caller's or root's, which
// is followed from the folder that holds it; the handle is checked to be a
// folder's. Where the kernel has openat2(), a name without links is opened
// in one call that follows none. The handle reaches files only (O_PATH)
// where the system offers that; -1 with errno set where it fails.
// Example: with data/ a folder and l a link of another user's to it,
// resolve_folder(AT_FDCWD, "data/") -> a handle of data/;
// resolve_folder(AT_FDCWD, "l/") -> -1 with errno ELOOP or ENOTDIR.
int resolve_folder(int start, std::string_view path);

// posix/read.cpp
// Makes the reads and writes of `fd`, opened without waiting, wait again.
bool clear_nonblocking(int fd);

// posix/temporary.cpp
// The temporary name beside `leaf` (see temporary_stem()), and for
// `attempt` above 0 a further suffix that differs between runs and
// attempts, which add_attempt_suffix writes at `at` with the terminating
// zero.
void add_attempt_suffix(char* at, unsigned attempt);

inline void temporary_name(const char* leaf, unsigned attempt,
                           char (&name)[temporary_room]) {
  const std::size_t length = temporary_stem(leaf, name);
  if (attempt > 0) add_attempt_suffix(name + length, attempt);
}

// Renames `from` over `to` in the directory `dir`, replacing the file that
// holds `to`; false with errno set where it fails.
bool rename_over(int dir, const char* from, const char* to);

// Takes away the temporary name `name` in `dir` where it is a leftover of
// the caller's: a regular file of theirs that no run is writing, for a run
// holds a lock on its named file from its creation to its rename. Anything
// else (another user's, a link, a FIFO, a directory, a file being written)
// is held, and left alone. Stuck: a leftover the directory will not let go.
leftover take_leftover(int dir, const char* name);

// Takes the temporary name of `file` away again and ends as `how`, kept
// where the directory will not let the name go.
outcome unname(int dir, const temporary& file, placed how);

// Removes a new file that will not be named, and ends failed.
outcome discard(int dir, temporary& file);

// Writes `bytes` whole to a new file for `to`, unnamed where the system
// offers that, else under a temporary name.
outcome write_new(const destination& to, std::string_view bytes,
                  temporary& file);

// Gives the complete, flushed new file its name in place of `to`; it is
// removed on every failure. A file without a name that cannot be named
// (without /proc, or when another run took its temporary name) is written
// again the named way, with `bytes`. Where `folders` are wanted, a file
// without a name is flushed again under a temporary name first.
outcome name_new(const destination& to, temporary& file, std::string_view bytes,
                 named_folders* folders = nullptr);

// Writes `bytes` to a new file in the directory of `to`, brings it to
// stable storage and puts it in place, so that the name holds the old file
// or the complete new one at every moment, power cuts included.
outcome write_beside(const destination& to, std::string_view bytes,
                     temporary& file, named_folders* folders = nullptr);

// posix/unnamed.cpp
// Gives the complete file of this run's without a name in `file` the name
// of `to`: directly where there is no file yet, else by way of a temporary
// name and a rename, which replaces the old file in one step.
// With `flushed_named`, the file always goes by a temporary name, and is
// flushed under it before it takes its own (see named_folders).
outcome name_anonymous_file(const destination& to, temporary& file,
                            bool flushed_named = false);

// A file without a name: whatever ends the run before it is named, even
// SIGKILL, leaves nothing behind. Nullopt where the file system offers no
// such files, so that the named way serves.
std::optional<outcome> write_unnamed(const destination& to,
                                     std::string_view bytes, temporary& file);

// posix/waiting.cpp
// Writes `bytes` to a new file for `to` that waits in `waiting` for its
// name (placed::waiting), its way to the disk started, where it has no
// name yet; a named one is flushed and named at once. The stop signals
// wait from the first such file until end_waiting.
outcome wait_beside(const destination& to, std::string_view bytes,
                    new_files& waiting, temporary& file,
                    named_folders* folders = nullptr);

// posix/replace.cpp
// What a file that replaces the old one `old` (open as `old_fd`) takes from
// it, so that it grants no one anything the old one did not: its group
// wherever the caller may set it (root always, with the owner too),
// whatever the directory's set-group-ID bit gave the new file; its
// permission bits; and its access control list. False where the access
// cannot be carried over.
bool take_over(int fd, int old_fd, const struct stat& old);

// Whether a file of `size` bytes is within the process's file-size limit.
inline bool within_size_limit(std::size_t size) {
  rlimit limit;
  return getrlimit(RLIMIT_FSIZE, &limit) == 0 &&
         (limit.rlim_cur == RLIM_INFINITY || size <= limit.rlim_cur);
}

// Whether the errno of a failed creation, link or rename says the directory
// takes no new file (permissions, an append-only or read-only directory, a
// file system whose names are shorter than the usual 255 bytes), rather
// than that this one failed.
bool refusal(int error);

bool give_final_access(int fd, const destination& to);

// Where the directory takes no new file, the old one is overwritten in
// place only where that cannot lose it to a limit or a full disk, nor
// write through another of its names: a regular file of the caller's with
// one name, its new length within the size limit and reserved before the
// first byte. A SIGKILL or a power cut during the write can still cut it;
// once it returns, the new text is on stable storage.
bool overwrite_in_place(int fd, const struct stat& old, std::string_view bytes);

}  // namespace rec2csv
