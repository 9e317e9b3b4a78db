// New files that wait in a batch: written, flushed together, then named in
// order, each as a replacement by itself would be.
#include "os/posix/waiting.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#ifdef __linux__
#include <linux/magic.h>
#include <sys/vfs.h>
#endif
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <utility>
#include <vector>

#include "os/file_io.h"
#include "os/posix/file_system.h"
#include "os/posix/flush.h"
#include "os/posix/in_place.h"
#include "os/posix/new_file.h"
#include "os/posix/process.h"
#include "os/process.h"

namespace rec2csv {

namespace {

// Whether the file `fd` lives on a file system held in memory alone, whose
// flushes cost nothing and so gain nothing from being made together,
// nor from waiting. The old file beside it, where there is one, tells its
// file system without asking again for each file.
bool kept_in_memory(int fd, const destination* beside = nullptr) {
  if (beside != nullptr && beside->old != nullptr) {
    return held_in_memory(
        file_system_type(beside->old_fd, beside->old->st_dev));
  }
#ifdef __linux__
  // A first file is told by its folder's handle, asked once while the
  // records come from one folder. A handle closed and its number given to
  // another folder meanwhile can give the wrong answer, which changes only
  // when the file is flushed, never that it is flushed before its name.
  struct last_folder {
    int dir = -2;
    bool in_memory = false;
  };
  thread_local last_folder last;
  const int dir = beside != nullptr ? beside->dir : -2;
  if (dir != -2 && last.dir == dir) return last.in_memory;
  struct statfs where;
  const bool in_memory =
      fstatfs(fd, &where) == 0 &&
      held_in_memory(static_cast<unsigned long>(where.f_type));
  if (dir != -2) last = {dir, in_memory};
  return in_memory;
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

outcome wait_beside(const destination& to, std::string_view bytes,
                    new_files& waiting, temporary& file, named_folders* folders,
                    unique_fd* old) {
  static_assert(sizeof(sigset_t) <= sizeof waiting.signals_before);
  if (!waiting.holding_signals) {
    sigset_t before;
    hold_stop_signals(before);
    std::memcpy(waiting.signals_before, &before, sizeof before);
    waiting.holding_signals = true;
  }
  // They are held until the batch ends, and a file named at once needs no
  // hold of its own.
  file.signals.by_batch = true;
  const outcome written = write_new(to, bytes, file);
  if (written.how != placed::done) return written;
  // A named temporary file is flushed and named at once: a later record of
  // the batch could meet its name (the same CSV twice, or names that differ
  // in case on FAT) where no lock tells it from a leftover.
  // Systems that cannot tell a file kept in memory answer false always.
  // cppcheck-suppress knownConditionTrueFalse
  if (!file.unnamed || kept_in_memory(file.fd.get(), &to)) {
    if (!flush_data(file.fd.get())) return discard(to.dir, file);
    return name_new(to, file, bytes, folders);
  }
  start_writeback(file.fd.get());
  new_files::file w;
  // The folder and the old file stay open for the naming, whatever the
  // caller closes meanwhile.
  w.dir.reset(to.dir < 0 ? to.dir : fcntl(to.dir, F_DUPFD_CLOEXEC, 0));
  if (old != nullptr) {
    w.old = std::move(*old);
  } else {
    w.old.reset(to.old_fd < 0 ? -1 : fcntl(to.old_fd, F_DUPFD_CLOEXEC, 0));
  }
  if (w.dir.get() == -1 || (to.old_fd >= 0 && !w.old.valid())) {
    return discard(to.dir, file);
  }
  w.handle = std::move(file.fd);
  w.leaf = to.leaf;
  w.fresh = to.fresh;
  w.bytes.assign(bytes);
  waiting.files.push_back(std::move(w));
  return {placed::waiting};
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
    if (files[i].handle.valid()) {
      files[i].flushed = flush_data(files[i].handle.get());
      if (!files[i].flushed) files[i].flush_error = errno;
    }
  }
}

}  // namespace

namespace {

constexpr std::size_t most_flush_threads = 64;

// How many threads flush a batch of new files beside `fd` at once, chosen
// by timing batches of changed records on each file system: on ext4 and
// XFS more than 16 took longer (64 took 1.04 times as long), while on
// Btrfs, whose flushes wait in turn for its log, 64 took 0.87 times as
// long as 16. A file system held in memory flushes nothing.
std::size_t flush_threads(int fd) {
#ifdef __linux__
  struct statfs where;
  if (fstatfs(fd, &where) != 0) return 16;
  const auto type = static_cast<unsigned long>(where.f_type);
  if (held_in_memory(type)) return 1;
  return type == BTRFS_SUPER_MAGIC ? most_flush_threads : 16;
#else
  static_cast<void>(fd);
  return 16;
#endif
}

}  // namespace

void flush_waiting(new_files& waiting) {
  // Flushes made at the same moment share the journal's commit and the
  // drive's cache flush, which one after another each pay for again.
  std::vector<new_files::file>& files = waiting.files;
  const std::size_t helpers =
      files.empty()
          ? 1
          : std::min(files.size(), flush_threads(files.front().handle.get()));
  flush_share shares[most_flush_threads];
  worker_thread* threads[most_flush_threads] = {};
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

// The waiting file `w` as the naming knows a new file, which the waiting
// one gives up: only a file without a name waits.
void take_waiting(new_files::file& w, temporary& file) {
  file.fd = std::move(w.handle);
  file.unnamed = true;
}

void let_go(new_files::file& w) {
  w.old.reset();
  w.dir.reset();
}

}  // namespace

write_result name_waiting(new_files& waiting, std::size_t index,
                          named_folders* folders) {
  new_files::file& w = waiting.files[index];
  write_result result;
  errno = 0;
  struct stat old;
  const bool present = w.old.valid() && fstat(w.old.get(), &old) == 0;
  const destination to{w.dir.get(), w.leaf.c_str(), present ? &old : nullptr,
                       w.old.get(), w.fresh};
  placed placed_as = placed::failed;
  {
    temporary file;
    // The batch holds the stop signals until it ends.
    file.signals.by_batch = waiting.holding_signals;
    take_waiting(w, file);
    const outcome named = !w.flushed || (w.old.valid() && !present)
                              ? discard(w.dir.get(), file)
                              : name_new(to, file, w.bytes, folders);
    if (named.kept)
      std::memcpy(result.leftover.text, file.name, temporary_room);
    placed_as = named.how;
  }
  switch (placed_as) {
    case placed::done:
      result.written = true;
      note_folder(folders, w.dir.get());
      break;
    case placed::refused:
      result.written = present && overwrite_in_place(w.old.get(), old, w.bytes);
      break;
    case placed::waiting:
    case placed::failed:
      break;
  }
  if (!w.old.close()) result.written = false;
  // A file whose flush failed says so by the errno the flush left.
  if (!result.written) {
    result.error = w.flushed ? errno : w.flush_error;
    errno = result.error;
  }
  let_go(w);
  return result;
}

void drop_waiting(new_files& waiting, std::size_t index) {
  new_files::file& w = waiting.files[index];
  if (w.handle.valid()) {
    temporary file;
    take_waiting(w, file);
    static_cast<void>(discard(w.dir.get(), file));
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

}  // namespace rec2csv
