// The C interface's calls on many records: reading them on several threads
// and walking a folder as -r does.
#include <algorithm>
#include <atomic>
#include <cstring>
#include <new>
#include <string>
#include <string_view>
#include <vector>

#include "capi/listed.h"
#include "capi/reading.h"
#include "convert/messages.h"
#include "convert/parallel.h"
#include "convert/walk.h"
#include "rec2csv.h"

namespace {

using namespace rec2csv;

// What one thread keeps from one record to the next: the folder of the
// last record it read, among the rest.
struct reader {
  record_buffers buffers;
  record_input input;
  rec2csv_record record;
  char message[REC2CSV_MESSAGE_MAX];
};

// Each record is handed to `each`, or with its reason to `each_outcome`.
struct many_reading {
  const char* const* bases;
  bool strict;
  rec2csv_each_record each;
  rec2csv_each_outcome each_outcome;
  void* context;
  std::vector<reader>& readers;
  // Set by a thread that could not have the memory to read a record, which
  // it then does not hand over.
  std::atomic<bool> out_of_memory = false;
};

// Reads the record `index` and hands it over, from the thread that read it.
// It is for_each_index()'s work, whose context is not const.
// cppcheck-suppress constParameterCallback
void read_one(void* reading, unsigned worker, std::size_t index) {
  auto& r = *static_cast<many_reading*>(reading);
  reader& own = r.readers[worker];
  int reason = 0;
  int status = REC2CSV_NO_MEMORY;
  // An exception must not leave the thread, which would end the host.
  try {
    status = read_kept(r.bases[index], r.strict, &own.record, own.message,
                       sizeof own.message, own.buffers, own.input, &reason);
  } catch (const std::bad_alloc&) {
    r.out_of_memory = true;
    return;
  }
  if (r.each_outcome != nullptr) {
    r.each_outcome(r.context, index, status, reason, &own.record, own.message);
  } else {
    r.each(r.context, index, status, &own.record, own.message);
  }
}

struct name_handover {
  rec2csv_each_name each;
  void* context;
  std::string noted;  // the folder whose identity was kept last
};

void hand_over(void* handover, std::string_view name, walk_kind kind,
               file_identity folder) {
  auto& h = *static_cast<name_handover*>(handover);
  // Each folder's records come together: its identity is kept once, before
  // the first of them is handed over, so that reading any of them later
  // refuses a folder put in its place.
  const std::string_view path = name.substr(0, leaf_start(name));
  if (kind == walk_kind::record && folder.known && path != h.noted) {
    note_listed(path, folder);
    h.noted.assign(path);
  }
  // The walk's names are kept in a string, so they end in a zero byte.
  h.each(h.context, kind == walk_kind::record ? REC2CSV_OK : REC2CSV_NOT_FOUND,
         name.data(), name.size());
}

// rec2csv_read_many() with one of the two kinds of callback.
int read_many(const char* const* bases, size_t count, int flags,
              unsigned threads, rec2csv_each_record each,
              rec2csv_each_outcome each_outcome, void* context) {
  if ((each == nullptr && each_outcome == nullptr) ||
      (bases == nullptr && count != 0) || (flags & ~REC2CSV_STRICT) != 0) {
    return REC2CSV_INVALID_ARGUMENT;
  }
  // A host's call never ends it: memory that cannot be had is a status.
  try {
    const unsigned workers = worker_count(count, threads);
    std::vector<reader> readers(workers);
    many_reading reading{bases,   (flags & REC2CSV_STRICT) != 0,
                         each,    each_outcome,
                         context, readers};
    for_each_index(count, workers, read_one, &reading);
    for (reader& r : readers) close_kept(r.buffers);
    if (reading.out_of_memory) return REC2CSV_NO_MEMORY;
  } catch (const std::bad_alloc&) {
    return REC2CSV_NO_MEMORY;
  }
  return REC2CSV_OK;
}

}  // namespace

extern "C" {

int rec2csv_read_many(const char* const* bases, size_t count, int flags,
                      unsigned threads, rec2csv_each_record each,
                      void* context) {
  if (each == nullptr) return REC2CSV_INVALID_ARGUMENT;
  return read_many(bases, count, flags, threads, each, nullptr, context);
}

int rec2csv_read_many_reasons(const char* const* bases, size_t count, int flags,
                              unsigned threads, rec2csv_each_outcome each,
                              void* context) {
  if (each == nullptr) return REC2CSV_INVALID_ARGUMENT;
  return read_many(bases, count, flags, threads, nullptr, each, context);
}

int rec2csv_find(const char* folder, rec2csv_each_name each, void* context,
                 char* message, size_t message_size) {
  const message_out out{message, message == nullptr ? 0 : message_size};
  if (folder == nullptr || each == nullptr) {
    out.say("rec2csv_find: a null pointer where data was expected");
    return REC2CSV_INVALID_ARGUMENT;
  }
  name_handover handover{each, context, {}};
  bool walked = false;
  try {
    walked = walk_records(folder, {hand_over, &handover});
  } catch (const std::bad_alloc&) {
    out.say("rec2csv_find: out of memory");
    return REC2CSV_NO_MEMORY;
  }
  if (!walked) {
    out.say(cant_find_folder, std::string(folder).append("\n"));
    return REC2CSV_NOT_FOUND;
  }
  out.say({});
  return REC2CSV_OK;
}

}  // extern "C"
