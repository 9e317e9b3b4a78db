// Replacing an output file: whole by a new file named over it, waiting in
// a batch or at once, or in place where nothing can be lost; an old file
// that proves to hold the text already is kept.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string_view>

#include "os/file_io.h"
#include "os/leftovers.h"
#include "os/output_text.h"
#include "os/posix/flush.h"
#include "os/posix/in_place.h"
#include "os/posix/leftovers.h"
#include "os/posix/marks.h"
#include "os/posix/new_file.h"
#include "os/posix/process.h"
#include "os/posix/resolve.h"
#include "os/posix/waiting.h"

namespace rec2csv {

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
  // A name the folder's listing showed free is not looked up: a first file
  // goes straight to it, and meets whatever took it since there.
  const bool fresh = listed_free(listing, leaf);
  const bool opened = fresh || open_target(t, access_for::writing);
  const destination to{t.dir, t.leaf, t.present ? &t.info : nullptr, t.fd.get(),
                       fresh};
  // A listing of the record's folder tells where a leftover may stand; a
  // link that led to another folder is looked at there.
  if (opened && (!t.present || S_ISREG(t.info.st_mode)) &&
      (t.dir != dir.handle || may_hold_leftover(listing, t.leaf))) {
    char stem[temporary_room];
    static_cast<void>(temporary_stem(t.leaf, stem));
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
        waiting != nullptr
            ? wait_beside(to, bytes, *waiting, file, folders, &t.fd)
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

// Without a listing, every output looks at its own temporary name.
write_result replace_file(const record_dir& dir, const char* leaf,
                          std::string_view bytes, named_folders* folders,
                          new_files* waiting) {
  return replace_file(dir, leaf, bytes, folders, waiting, nullptr);
}

}  // namespace rec2csv
