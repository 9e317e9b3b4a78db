// Inside a batch: one thread's part of it, whose new files wait to be
// flushed together and named in order, and the records of a batch on
// several threads that must wait for one another.
#pragma once

#include <algorithm>
#include <cstddef>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "convert/batch.h"
#include "convert/internal/ties.h"
#include "convert/internal/waiting.h"
#include "os/file_io.h"

namespace rec2csv {

// Enough new files, flushed together, that a flush costs little each, and
// few enough that messages come soon and the handles stay few: a waiting
// file holds up to three descriptors (itself, its folder and the file it
// replaces), so a batch takes no more than a third of what the limit
// leaves after a few for the run's own folders and inputs.
constexpr std::size_t most_files_per_flush = 128;

// Example: files_per_flush(1024) -> 128; files_per_flush(64) -> 16;
// files_per_flush(8) -> 1.
[[nodiscard]] inline std::size_t files_per_flush(std::size_t descriptors) {
  constexpr std::size_t kept_for_the_run = 16;
  const std::size_t room =
      descriptors > kept_for_the_run ? descriptors - kept_for_the_run : 0;
  return std::clamp<std::size_t>(room / 3, 1, most_files_per_flush);
}

constexpr std::size_t records_per_batch = 256;

// One thread's part of a batch: the records it converts, in the order it
// takes them, with what converting them keeps from one to the next, and
// the files and messages that wait for their flush. `total` is the number
// of records of the whole batch, `hearer` where the thread tells what
// became of each. With `told_by_record`, each record tells of a leftover
// temporary file of its own, which the batch's printing passes on once.
struct thread_batch {
  std::span<const batch_item> items;
  record_options options;
  bool reporting = false;
  bool told_by_record = false;
  bool at_once = false;  // a lone record's files are named as written
  std::size_t files_per_flush = most_files_per_flush;
  batch_hearer hearer;
  record_ties ties;
  waiting_batch waiting;
  // Made without clearing, as every record writes what it reads of them:
  // clearing their few hundred KiB cost a lone record 64,000 instructions
  // and 128 KiB of memory.
  std::unique_ptr<record_buffers> buffers{new record_buffers};
  std::unique_ptr<record_input> input{new record_input};
};

// Converts the item `index` of `batch`; its ending is told once its new
// files are named, which may be at a later record's conversion.
void convert_in_batch(thread_batch& batch, std::size_t index);

// Flushes the waiting files of `batch` together, then names each and tells
// what the records said, in their order, as if each file had been named as
// it was written: a file that cannot be named fails its record there, and
// what the record would have done after it is undone or unsaid.
void name_waiting_files(thread_batch& batch);

// Names what waits, and lets go of the folders kept open; false where,
// with --sync, a folder that received a new name could not be flushed.
[[nodiscard]] bool end_thread_batch(thread_batch& batch);

// The record a record must wait for, by each of its two outputs, or this
// where it meets none.
constexpr std::size_t meets_none = static_cast<std::size_t>(-1);

// For each record of a run on threads, the last earlier record whose
// outputs may land where its own do, by the CSV's name as typed (after[0])
// or by the name with a record file's ending taken off (after[1]), and the
// records some later record waits for (awaited).
struct meetings {
  std::vector<std::size_t> after[2];
  std::vector<bool> awaited;
};

// Fills `found` for `items`, whose outputs land in the folder of the name
// as typed, or with `elsewhere` (-o) under the output directory, in the
// folder below the walked root for a walked record and at the top for a
// record named.
// Example: "R", "R.hdr" and "S" -> after[1] of "R.hdr" is 0, every other
// entry meets_none, and awaited {true, false, false}.
void find_meetings(std::span<const batch_item> items, bool elsewhere,
                   meetings& found);

// Converts the records of `batch` on `threads` threads, each its own part
// of the batch, telling `hearer` of each record once every record before it
// has been told of. Gives the stop signal that ended it early, or 0, and
// sets `flushed` false where a thread's folders could not be flushed.
int convert_on_threads(const thread_batch& batch, unsigned threads, bool sync,
                       bool& flushed);

}  // namespace rec2csv
