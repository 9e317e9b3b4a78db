// An output's text that a rerun need not make where the old file proves to
// hold it already, by a mark the file keeps of what made its bytes.
#pragma once

#include <cstddef>
#include <span>
#include <string_view>

#include "os/file_io.h"
#include "os/leftovers.h"

namespace rec2csv {

// The room for the value of an output's mark.
constexpr std::size_t mark_room = 32;

// The text of an output, made only where it is needed. The old file's bytes,
// read into `room` (which must be as large as any text made), go with the
// mark it keeps to `proven`; where that says they are the text, the file is
// kept as a rewrite that left it the same would, and the text is never
// made. A file found to hold the text once it was made gets the mark that
// `mark` writes for those bytes, so that the next run can prove it. Where
// the file system keeps no marks, or `proven` is null, the old file is
// compared with the text made, as replace_file() compares it.
struct output_text {
  void* context;
  std::string_view (*make)(void* context);
  bool (*proven)(const void* context, std::string_view contents,
                 std::string_view mark) = nullptr;
  std::size_t (*mark)(const void* context, std::string_view contents,
                      char (&value)[mark_room]) = nullptr;
  std::span<char> room = {};
};

// replace_file() with the text `text` makes, made only where the old file
// does not prove to hold it, in a folder whose temporary names `listing`
// holds (or nullptr).
// Example: replace_text(dir, "RUN1.csv", text, nullptr, nullptr, nullptr)
// over a RUN1.csv that a run before marked as holding the text -> {.written
// = true}, and text.make is never called.
[[nodiscard]] write_result replace_text(const record_dir& dir, const char* leaf,
                                        const output_text& text,
                                        named_folders* folders,
                                        new_files* waiting,
                                        const temporary_names* listing);

}  // namespace rec2csv
