// New files that wait in a batch: written, flushed together, then named in
// order, each as a replacement by itself would be.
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

namespace {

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

// Starts the way of the new file `fd` to the disk, without waiting for it,
// so that a later flush of many files waits for them all at once.
void start_writeback(int fd) {
#ifdef SYNC_FILE_RANGE_WRITE
  static_cast<void>(sync_file_range(fd, 0, 0, SYNC_FILE_RANGE_WRITE));
#else
  static_cast<void>(fd);
#endif
}

}  // namespace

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

// One of the threads that flush a batch: every `step`th waiting file from
// `first` on.
struct flush_share {
  std::vector<new_files::file>* files;
  std::size_t first;
  std::size_t step;
};

namespace {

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

}  // namespace rec2csv
