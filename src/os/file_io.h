// The few services of the operating system a conversion needs, behind one
// seam: the files of os/posix/ and os/windows/ implement them. Names are
// UTF-8 text on every platform.
//
// A record's files are reached through the directory that holds them,
// opened once: whatever happens to the path meanwhile (a directory swapped
// for a link, say), every file of the record is read and written in the
// directory that was opened. Inputs and outputs each take their directory,
// which may be two different ones.
//
// One rule holds for every file a run reaches: it creates and writes only
// the record's outputs and temporary files of its own, each created new, and
// reaches an existing name only through a handle it has checked. A regular
// file or a directory is used as the system's permissions allow; anything
// else (a symbolic link, a FIFO, a device) only where its owner is the
// caller or root, and nothing opened can wait. The POSIX seam decides it in
// one function, may_reach().
//
// Every name is reached the one way, so that a new kind of file a run
// touches (a list, a report) keeps the rule without rules of its own: its
// folder by open_record_dir() or make_record_dir(), which resolve a part at
// a time from the current folder or the root and follow only the caller's
// or root's links, and the file by its last part in that folder, through
// read_start(), read_whole(), replace_file() and the rest here.
// Example: a report at logs/run.txt -> open_record_dir("logs/", dir), then
// replace_file(dir, "run.txt", text).
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "os/handle.h"
#include "os/process.h"
#include "os/temporary_name.h"

namespace rec2csv {

// A directory opened once for the files of a record. `handle` is the
// directory's descriptor where the system has one (-1 otherwise); `path` is
// the directory part of the name as given, with its final separator, or
// empty for the working directory, for the systems that only name files.
struct record_dir {
  int handle = -1;
  std::string path;
};

// Whether the platform's file systems take names that differ only in case
// as one file (Windows), so that RUN1.HDR names the record RUN1 as
// RUN1.hdr does.
#ifdef _WIN32
constexpr bool names_fold_case = true;
#else
constexpr bool names_fold_case = false;
#endif

// The ASCII letter `c` in lower case; any other byte as it is.
// Example: lower_ascii('R') -> 'r'; lower_ascii('\xc9') -> '\xc9'.
[[nodiscard]] constexpr char lower_ascii(char c) {
  return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
}

// Whether `a` and `b`, each one character of a name in UTF-8, are the same
// letter as names are matched: on Windows, in either case as Windows itself
// folds it, beyond ASCII too (é and É); elsewhere the same bytes, ASCII
// letters in either case. A sequence that is not UTF-8 matches only itself.
// Example: same_name_character("e", "E") -> true; same_name_character(
// "\u00e9", "\u00c9") -> names_fold_case; ("e", "f") -> false.
[[nodiscard]] bool same_name_character(std::string_view a, std::string_view b);

// Where the last part of `name` starts: after its last directory separator.
// Example: leaf_start("data/RUN1") -> 5; leaf_start("RUN1") -> 0.
[[nodiscard]] std::size_t leaf_start(std::string_view name);

// Opens the directory `path` (empty: the working directory) into `dir`,
// following links in it once. False when it cannot be opened.
// Example: open_record_dir("data/", dir) with data/ present -> true.
[[nodiscard]] bool open_record_dir(std::string_view path, record_dir& dir);
void close_record_dir(record_dir& dir);

// Whether `leaf` names anything in `dir` (a link counts where it leads).
[[nodiscard]] bool exists(const record_dir& dir, const char* leaf);

// Which file a name is: two names that the file system takes as one file
// (on a case-insensitive one, RUN1.csv and run1.csv) give the same
// identity. `known` is false where the name names nothing.
struct file_identity {
  bool known = false;
  unsigned long long device = 0;
  unsigned long long file = 0;
  friend bool operator==(const file_identity&, const file_identity&) = default;
};

// The identity of what `leaf` in `dir` names (a link counts where it leads).
// Example: with RUN1.csv present, identity_of(dir, "RUN1.csv") ==
// identity_of(dir, "RUN1.csv") and .known is true.
[[nodiscard]] file_identity identity_of(const record_dir& dir,
                                        const char* leaf);

struct read_result {
  bool opened;         // false when the file cannot be opened
  bool failed;         // a read reported an error
  std::size_t length;  // bytes read; fewer than asked only at the end
};

// Reads the start of the file `leaf` in `dir` into `buffer`, as far as it
// reaches. Opening does not wait for a FIFO's writer: such a file reads as
// empty. A link, FIFO or device of another user's than the caller's or
// root's cannot be opened. Example: a 600-byte file into a 512-byte buffer
// -> {true, false, 512}.
[[nodiscard]] read_result read_start(const record_dir& dir, const char* leaf,
                                     std::span<std::byte> buffer);

// The folders that received a new name during a run, kept where the run
// asks for them to be flushed before it ends (--sync), so that a finished
// run's new names survive a power cut too. Each folder is held once, by a
// handle that can flush it; the handles close with the object. Where they
// are wanted, a new file without a name is also flushed again under its
// temporary name before it takes its own: Btrfs logs nothing for a file
// flushed while it has no name, and a later flush of its folder, or of a
// file renamed there, would log the new name of an empty file.
struct named_folders {
  bool wanted = false;  // collect the folders at all
  struct folder {
    unique_fd handle;  // none where the folder could not be opened to flush
    std::uint64_t device;
    std::uint64_t inode;
  };
  std::vector<folder> held;
};

// Brings the names given in each folder of `folders` to stable storage and
// lets the folders go. False when one of them could not be flushed.
// Example: after replace_file(dir, "RUN1.csv", text, &folders) with
// folders.wanted, flush_folders(folders) -> true, and folders.held is empty.
[[nodiscard]] bool flush_folders(named_folders& folders);

// The name of a temporary file of the caller's that stays beside an output,
// where the directory refuses to let it go (append-only); empty for none.
// Only the first byte is set when it is made, as it is mostly left empty.
struct leftover_name {
  char text[temporary_room];
  // cppcheck-suppress uninitMemberVar
  leftover_name() { text[0] = '\0'; }
  [[nodiscard]] bool empty() const { return text[0] == '\0'; }
};

struct write_result {
  bool written = false;    // the file holds exactly the bytes
  bool waiting = false;    // written whole, but waiting in a new_files for
                           // its name: the last one there
  int error = 0;           // where not written, the errno of the call that
                           // failed, left in errno too (0 where none failed:
                           // the rule refused)
  leftover_name leftover;  // a temporary name of the caller's that stays
};

// New files of a run written whole and waiting for their names, so that
// many of them reach stable storage together, at the cost of about one
// flush, before any of them is named: each starts its way to the disk as
// it is written, flush_waiting waits for them all, and name_waiting then
// names each in turn. Only files without a name wait (O_TMPFILE); one
// written under a temporary name is flushed and named at once. Whatever is
// still waiting when the object goes is removed.
struct new_files {
  struct file {
    unique_fd handle;  // the new file, open
    unique_fd dir;     // where its name goes (a handle of its own)
    unique_fd old;     // the file it replaces, open, or none
    bool flushed = false;
    bool fresh = false;   // its name was free when its folder was listed
    int flush_error = 0;  // the errno of a flush that failed
    std::string leaf;
    std::string bytes;  // for a way that must write them again
  };
  std::vector<file> files;
  bool holding_signals = false;
  // Written when the signals are first held and read only while they are,
  // so that a run of one record does not clear it for nothing.
  alignas(8) unsigned char signals_before[256];
  // cppcheck-suppress uninitMemberVar
  new_files() = default;
  new_files(const new_files&) = delete;
  new_files& operator=(const new_files&) = delete;
  ~new_files();
};

// Brings the data of every file waiting in `waiting` to stable storage.
void flush_waiting(new_files& waiting);

// Gives the flushed waiting file number `index` its name, as replace_file
// would have given it, in place of the old file or beside a refusal; says
// how that went. `folders` as for replace_file.
// Example: replace_file(dir, "RUN1.csv", text, nullptr, &waiting) ->
// {.written = true, .waiting = true}; flush_waiting(waiting);
// name_waiting(waiting, 0, nullptr) -> {.written = true}, and RUN1.csv holds
// exactly `text`.
[[nodiscard]] write_result name_waiting(new_files& waiting, std::size_t index,
                                        named_folders* folders);

// Removes the waiting file number `index` unnamed, the old file untouched.
void drop_waiting(new_files& waiting, std::size_t index);

// Lets go of every waiting file, named or dropped by now, and of the
// signals held for them.
void end_waiting(new_files& waiting);

// Gives the file `leaf` in `dir` exactly the contents `bytes`, creating it
// if need be; first removes the caller's temporary name left beside it. A
// regular file is replaced whole by a complete new one renamed over it
// (keeping its permission bits, and for root its owner and group), or left
// as it was, never anything between; one that already holds `bytes` only
// gets the time of now. A symbolic link of the caller's or root's is
// followed; such a FIFO or device takes the bytes directly. A new file's
// data is on stable storage before it gets the name, so that a power cut
// leaves the old file or the complete new one there too; `folders`, where
// given, collects the folder of each new name. Where the directory takes no
// new file, only a regular file of the caller's with one name is
// overwritten in place, with its new length reserved first. Not written,
// with the old file untouched, when the file is not the user's to write, is
// a link, FIFO or device of another user, a FIFO without a reader, or on a
// full disk or beyond the size limit.
// Example: replace_file(dir, "RUN1.csv", text) over a shorter old RUN1.csv
// -> {.written = true}, and RUN1.csv holds exactly `text`.
// With `waiting`, a new file is only written and waits there for its name.
[[nodiscard]] write_result replace_file(const record_dir& dir, const char* leaf,
                                        std::string_view bytes,
                                        named_folders* folders = nullptr,
                                        new_files* waiting = nullptr);

// Removes the caller's temporary name left beside `leaf` by a run that was
// killed, for the outputs a run does not write; gives the name that stays
// where the directory refuses to let it go, else an empty one.
// Example: with .RUN1.svg.rec2csv-new left by a killed run,
// remove_leftover(dir, "RUN1.svg").empty() -> true, and the name is gone.
[[nodiscard]] leftover_name remove_leftover(const record_dir& dir,
                                            const char* leaf);

// Whether `leaf` in `dir` is a folder, or where it leads is one; an empty
// `leaf` stands for `dir` itself.
// Example: is_folder(dir, "records") with dir on the working directory and
// records/ a folder in it -> true; is_folder(dir, "RUN1.hdr") -> false.
[[nodiscard]] bool is_folder(const record_dir& dir, const char* leaf);

struct folder_entry {
  std::string name;
  bool folder;  // a folder itself: a link to one is not
};

// Appends to `entries` each entry of the directory `dir`, "." and ".."
// left out, in the order the system gives them. False when the directory
// cannot be read.
// Example: folder_entries(dir, entries) with dir opened on data/ holding
// A.hdr and the folder sub -> true, entries {"A.hdr", false} and {"sub",
// true} in some order.
[[nodiscard]] bool folder_entries(const record_dir& dir,
                                  std::vector<folder_entry>& entries);

// Opens into `dir` the folder `relative` (its parts separated by '/',
// ending in one) under the opened directory `base`, making each part that
// is missing by its parent's handle, as the resolver reaches each part. A
// part made gets the permissions the umask leaves of rwxrwxrwx, or with
// `mirrored`, the folder the last part mirrors, for group and others no
// more than the folder it mirrors (the last part those of `mirrored`, the
// one above it those of the folder above `mirrored`, and so on) and for its
// owner all, since the run writes into it. The text dir.path is base.path
// followed by `relative`. False when a part can neither be found nor made.
// `folders`, where given, collects the folder of each folder made, as a new
// name there.
// Where `mirrors` is more than one, `mirrored` points to that many folders
// that the last part mirrors at once, and each part gets no more than any.
// Example: make_record_dir(out, "a/b/", dir, &in) with out/ empty and `in`
// open on data/a/b/ of mode 0700 -> true, and out/a/b/ exists with mode
// 0700 and out/a/ with the mode of data/a/ the umask leaves.
[[nodiscard]] bool make_record_dir(const record_dir& base,
                                   std::string_view relative, record_dir& dir,
                                   const record_dir* mirrored = nullptr,
                                   named_folders* folders = nullptr,
                                   std::size_t mirrors = 1);

// Appends the NUL-separated names of the file `path`, or of standard input
// for "-", to `bytes`, each ended by a NUL byte but perhaps the last, empty
// names left out as they are read. The file is reached as every file a run
// reads: its folder by the resolver, and a regular file, or a FIFO of the
// caller's or root's; anything else (another user's link or FIFO, a
// device) is refused at once. False when it cannot be opened or read.
// Example: read_whole("names", bytes) with names holding "A\0\0B\0" ->
// true, bytes "A\0B\0".
[[nodiscard]] bool read_whole(const char* path, std::string& bytes);

}  // namespace rec2csv
