// What the files of the POSIX seam share among themselves: the flags they
// open with, an existing file's handles, and the steps of a replacement.
// Nothing here is the seam's own interface, which is os/file_io.h.
#pragma once

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>

#include <cstddef>
#include <string_view>

#include "os/file_io.h"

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

constexpr std::size_t name_room = temporary_room;

enum class leftover { free, held, stuck };

enum class placed { done, failed, refused };

// The files of one replacement: the directory and name of the file, and
// the old file's state where there is one.
struct destination {
  int dir;
  const char* leaf;
  const struct stat* old;  // nullptr where there is no file yet
  int old_fd;              // the old file, open, where there is one
};

// A new file written whole and not yet named: its descriptor, and for the
// named way the temporary name it holds, locked, until it is renamed.
struct written_file {
  int fd = -1;
  bool unnamed = false;
  char temporary[name_room];  // set where the file is created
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

// posix/directory.cpp
// Opens what `t.leaf` in `t.dir` names, for reading, or for writing and if
// it may be for reading too, following the links the rule lets the run
// follow, each relative to the directory that holds it. Nothing opened can
// wait: a FIFO without a writer or reader opens at once. False when the
// file is refused, by the rule or by the system.
bool open_target(target& t, int record, access_for use);

// posix/read.cpp
// Makes the reads and writes of `fd`, opened without waiting, wait again.
bool clear_nonblocking(int fd);

// posix/flush.cpp
// Brings the data of the file `fd` to stable storage, with what the new
// length needs to find it; macOS's fsync stops at the drive's cache, and
// F_FULLFSYNC goes through it where the drive honours that. A file system
// that keeps nothing to flush (some FUSE ones) says so by EINVAL, ENOTSUP
// or ENOSYS, which leaves nothing undone.
bool flush_data(int fd);

// Keeps the folder `dir`, where a new name was just given, for the flush at
// the end of the run, once; a handle of the folder to reach files may not
// flush it, so it is opened anew for reading.
void note_folder(named_folders* folders, int dir);

// posix/temporary.cpp
// The temporary name beside `leaf` (see temporary_stem()), and for
// `attempt` above 0 a further suffix that differs between runs and
// attempts.
void temporary_name(const char* leaf, unsigned attempt,
                    char (&name)[name_room]);

// Renames `from` over `to` in the directory `dir`, replacing the file that
// holds `to`; false with errno set where it fails.
bool rename_over(int dir, const char* from, const char* to);

// Takes away the temporary name `name` in `dir` where it is a leftover of
// the caller's: a regular file of theirs that no run is writing, for a run
// holds a lock on its named file from its creation to its rename. Anything
// else (another user's, a link, a FIFO, a directory, a file being written)
// is held, and left alone. Stuck: a leftover the directory will not let go.
leftover take_leftover(int dir, const char* name);

// Removes a new file that will not be named.
void discard(int dir, written_file& file, bool& leftover_kept);

// Writes `bytes` whole to a new file for `to`, unnamed where the system
// offers that, else under a temporary name; the caller holds the stop
// signals.
placed write_new(const destination& to, std::string_view bytes,
                 written_file& file, bool& leftover_kept);

// Gives the complete, flushed new file its name in place of `to`; it is
// removed on every failure. A file without a name that cannot be named
// (without /proc, or when another run took its temporary name) is written
// again the named way, with `bytes`.
placed name_new(const destination& to, written_file& file,
                std::string_view bytes, bool& leftover_kept);

// Writes `bytes` to a new file in the directory of `to`, brings it to
// stable storage and puts it in place, so that the name holds the old file
// or the complete new one at every moment, power cuts included.
placed write_beside(const destination& to, std::string_view bytes,
                    bool& leftover_kept);

// posix/access.cpp
enum class inherited { none, taken, unknown };

// Gives the new file `fd`, created with the mode 0600 in the directory
// `dir`, the access ACL that the directory's default ACL gives a file that
// open() creates there with the mode 0666, the umask playing no part, as
// for open(). None: the directory has no default ACL, and the umask
// decides. Unknown: it could not be read or set, and the file keeps what
// its creation gave it, which grants no one but its owner anything.
// Example: the default ACL user::rwx user:61501:rw- group::--- mask::rwx
// other::--- gives the file user::rw- user:61501:rw- group::--- mask::rw-
// other::---, the mode 0660.
[[nodiscard]] inherited take_default_acl(int fd, int dir);

// posix/unnamed.cpp
// Gives `new_file`, a complete file of this run's without a name, the name
// of `to`: directly where there is no file yet, else by way of a temporary
// name and a rename, which replaces the old file in one step.
placed name_anonymous_file(int new_file, const destination& to,
                           bool& leftover_kept);

// A file without a name: whatever ends the run before it is named, even
// SIGKILL, leaves nothing behind. Refused where the file system offers no
// such files, so that the named way serves.
placed write_unnamed(const destination& to, std::string_view bytes,
                     written_file& file, bool& unsupported);

// posix/waiting.cpp
// Writes `bytes` to a new file for `to` that waits in `waiting` for its
// name, its way to the disk started, where it has no name yet; a named one
// is flushed and named at once. The stop signals wait from the first such
// file until end_waiting.
placed wait_beside(const destination& to, std::string_view bytes,
                   new_files& waiting, bool& leftover_kept, bool& waits);

// posix/replace.cpp
// What a file that replaces the old one `old` (open as `old_fd`) takes from
// it, so that it grants no one anything the old one did not: its group
// wherever the caller may set it (root always, with the owner too),
// whatever the directory's set-group-ID bit gave the new file; its
// permission bits; and its access control list. False where the access
// cannot be carried over.
bool take_over(int fd, int old_fd, const struct stat& old);

// Whether a file of `size` bytes is within the process's file-size limit.
bool within_size_limit(std::size_t size);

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
