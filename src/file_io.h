// The few services of the operating system a conversion needs, behind one
// seam: file_io_posix.cpp and file_io_windows.cpp implement them. Names are
// UTF-8 text on every platform.
#pragma once

#include <cstddef>
#include <span>
#include <string_view>

namespace rec2csv {

// Ignores the signals that would otherwise end a run when a pipe's reader
// goes away or a file reaches the size limit: the write then fails and the
// run reports it. Call once, before anything is written.
void prepare_process();

// The command-line arguments as UTF-8 text, the program's name first.
[[nodiscard]] std::span<const char* const> utf8_arguments(int argc,
                                                          char** argv);

[[nodiscard]] bool exists(const char* name);

struct read_result {
  bool opened;         // false when the file cannot be opened
  bool failed;         // a read reported an error
  std::size_t length;  // bytes read; fewer than asked only at the end
};

// Reads the start of the file `name` into `buffer`, as far as it reaches.
// Opening does not wait for a FIFO's writer: such a file reads as empty.
// Example: a 600-byte file into a 512-byte buffer -> {true, false, 512}.
[[nodiscard]] read_result read_start(const char* name,
                                     std::span<std::byte> buffer);

// Gives the file `name` exactly the contents `bytes`, creating it if need
// be. A regular file is replaced whole by a complete new one renamed over it
// (keeping its permission bits), or left as it was, never anything between;
// one that already holds `bytes` only gets the time of now. A FIFO or a
// device takes the bytes directly. False, with the old file untouched, when
// the file cannot be written: not the user's to write, a symbolic link of
// another user, a FIFO without a reader, a full disk or a size limit.
// Example: replace_file("RUN1.csv", text) over a shorter old RUN1.csv ->
// true, and RUN1.csv holds exactly `text`.
[[nodiscard]] bool replace_file(const char* name, std::string_view bytes);

enum class report_stream { output, error };

// Writes `bytes` as they are, with no line-end translation, to standard
// output or the error stream. A failure to write is not reported: there is
// nowhere left to report it.
void report(report_stream stream, std::string_view bytes);

}  // namespace rec2csv
