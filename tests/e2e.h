// Helpers for running the built converter on files laid out in a temporary
// directory, and for comparing every file afterwards.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <functional>
#include <initializer_list>
#include <string>
#include <vector>

namespace rec2csv_test {

enum class file_kind {
  regular,
  directory,
  symlink,
  fifo,
  missing,
  unreadable,             // a regular file without read permission
  unwritable_directory,   // an existing directory made read-only
  foreign_symlink,        // a symbolic link owned by another user (needs root)
  fifo_brief_reader,      // a FIFO whose reader takes a few bytes and goes
  append_only_directory,  // an existing directory made append-only (root)
  hard_link,              // a second name of the file `bytes` names
};

struct file_spec {
  std::string path;   // relative to the record directory
  std::string bytes;  // contents, or the target of a symbolic link
  file_kind kind = file_kind::regular;
  unsigned mode = 0;  // permission bits to give it and expect, if not 0
  // The user (and group of the same number) to own it, if not 0; needs root.
  unsigned owner = 0;
};

struct run_options {
  std::vector<std::string> args;  // after the program name
  bool close_stdout = false;
  std::string stdout_path;  // when set, standard output goes to this file
  long long file_size_limit = -1;  // bytes, SIGXFSZ in its default state
  bool broken_pipe = false;        // standard output is a pipe nobody reads
  // When set, standard input is this file, relative to the run's directory.
  std::string stdin_path = {};
  // The error stream is a pseudo-terminal, in raw mode, instead of a file.
  bool terminal_err = false;
  // When not 0, the run is made by this user and the group of the same
  // number, with no other groups (the caller must be root).
  unsigned user = 0;
  unsigned extra_group = 0;  // when not 0, a further group of that run
  int umask = -1;            // the run's umask, if not -1
  // When set with `user`, the files laid out are that user's: root gives
  // the case's folder and everything in it to them before the run.
  bool user_owns_files = false;
  // A command the run is started under, such as strace with its options.
  std::vector<std::string> tracer = {};
};

// The options `options` for a run that permissions bind. Root reads and
// writes every file, so where the tests run as root the run is made by a
// made-up user (taken by no one) who owns the files laid out; elsewhere by
// the caller, as given.
run_options bound_by_permissions(run_options options = {});

struct run_result {
  int status;  // the exit status, or 128 plus the signal that ended it
  std::string out;
  std::string err;
};

// A fresh directory under the system's temporary directory, removed with
// everything in it at the end of the scope.
struct temp_dir {
  std::string path;
  temp_dir();
  ~temp_dir();
  temp_dir(const temp_dir&) = delete;
  temp_dir& operator=(const temp_dir&) = delete;
};

std::string read_file(const std::string& path);

// Whether this machine gives a process a pseudo-terminal, which the runs
// with a terminal for their error stream need.
bool pseudo_terminals();

// Whether the file system of the temporary directory has room for `files`
// more files holding `bytes` in all, with a margin; a test that makes a
// great many files is skipped, not failed, on a machine short of disk.
bool room_for(std::uintmax_t files, std::uintmax_t bytes);

// A child's word to its parent that it is ready, a byte on a pipe, so that
// the parent waits exactly as long as a busy machine takes, and no longer
// than the child lives: make it before the fork, then the child calls
// say_ready() and the parent wait_ready().
struct readiness {
  int read_end = -1;
  int write_end = -1;
};
readiness make_readiness();
void say_ready(readiness& r);
void wait_ready(readiness& r);

// Whether a directory can be made append-only here (root, on a file system
// that keeps the flag).
bool append_only_directories();

// The temporary files of the converter's own left anywhere below `dir`.
std::vector<std::string> leftovers(const std::string& dir);
void lay_out(const std::string& dir, const std::vector<file_spec>& files);

// Runs the converter with `dir` as its working directory. A run that has not
// ended after a minute is killed, so a hang fails the test instead of
// stalling the suite.
run_result run_rec2csv(const std::string& dir, const run_options& options);

// Starts the converter as run_rec2csv does, with its output discarded, and
// leaves the waiting to the caller.
pid_t start_rec2csv(const std::string& dir, const run_options& options);

// Arms a swap: the first time any process opens `path`, before its open
// completes, the file `replacement` is renamed over that name, so that the
// opener holds the file it looked at while the name holds another. The
// helper process that waits for the open, or -1 where the system offers
// no such wait (fanotify's permission events, root only); the caller stops
// it.
// Runs `act` in a child process the moment something opens `path`, before
// the open goes on; the child exits 0 where `act` said it was done. Needs
// root (fanotify); -1 where it cannot watch.
pid_t act_when_opened(const std::string& path,
                      const std::function<bool()>& act);

pid_t swap_when_opened(const std::string& path, const std::string& replacement);

// Makes this process the user `user` with the group of the same number and
// no other groups but `extra_group` where it is not 0; false when it cannot
// (only root can).
bool become(unsigned user, unsigned extra_group = 0);

// The state of a path as the tests compare it: kind, inode, permission
// bits and bytes.
struct file_state {
  file_kind kind;
  unsigned long long inode;
  std::string bytes;
  unsigned mode = 0;
};
file_state state_of(const std::string& path);

std::string example_header();
std::string example_samples();
std::string golden(const char* name);
// A file of docs/, such as the README's picture.
std::string documentation(const char* name);

extern const char overflow_report[];

// A header with the given texts on lines 4 to 7.
std::string header_of(const std::string& x_origin, const std::string& y_offset,
                      const std::string& x_step, const std::string& y_scale);
std::string repeated(const std::string& line, std::size_t times);

// The example record under the base name `base` (which may be a path), and
// the files `more` beside it.
std::vector<file_spec> record(const std::string& base,
                              std::vector<file_spec> more = {});
// A record of the header text `header_text` and the example's samples.
std::vector<file_spec> record_of(const std::string& base,
                                 const std::string& header_text);
std::vector<file_spec> records(
    std::initializer_list<std::vector<file_spec>> parts);

// The messages of a file that cannot be read or written.
std::string cant_find(const std::string& name);
std::string cant_write(const std::string& name);

struct run_case {
  const char* name;
  std::vector<file_spec> files;
  std::vector<std::string> args;
  std::string out;
  std::string err;
  int status;
  // Files expected to be new or changed; every other file laid out must keep
  // its inode and its bytes.
  std::vector<file_spec> changed;
  run_options options = {};
  // Why the case has no counterpart on Windows, where it has none; it is
  // skipped there with this reason.
  const char* posix_only = nullptr;
};

// Whether the binary under test is a Windows program, run under wine.
bool target_is_windows();

// Lays out the files of `c` in a fresh directory, runs the converter there
// and checks standard output, the error stream, the status and every file.
// A sanitizer report on the error stream fails the case whatever it expects.
void check(const run_case& c);

}  // namespace rec2csv_test
