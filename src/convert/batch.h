// A run's records converted as one batch: each record converted in the
// order of the list, its new files flushed together with those of its
// neighbours and then named in order, and what became of each told in that
// order, on one thread or on several.
#pragma once

#include <cstddef>
#include <span>
#include <string_view>

#include "convert/convert.h"
#include "convert/messages.h"
#include "convert/walk.h"

namespace rec2csv {

// What a batch tells its caller, in the order of the list, exactly as the
// records converted one by one in that order would: each message of a
// record with its stream, then how the record ended, with what the report
// keeps of it where the batch reports (else nullptr). `waiting`, where
// given, is called now and then while the batch waits for a record on
// another thread, so that the caller's progress line keeps going;
// `counted`, where given, tells convert_names()'s caller how many records
// its names hold, before the first is converted.
struct batch_hearer {
  void (*say)(void* context, report_stream stream, std::string_view text);
  void (*ended)(void* context, const batch_item& item, record_status status,
                const record_report* report);
  void (*waiting)(void* context) = nullptr;
  void (*counted)(void* context, std::size_t total) = nullptr;
  void* context = nullptr;
};

// What a batch is asked: the options of every record; the output directory
// (-o), if any, made where it is missing with `make_output_dir`; whether the
// new names are flushed before the batch ends (--sync); whether each record
// is reported; and the threads to run on (0 for one per processor).
struct batch_options {
  record_options record;
  std::string_view output_dir;
  bool make_output_dir = false;
  bool sync = false;
  bool reporting = false;
  unsigned threads = 1;
};

// How a batch ended: whether, with --sync, every new name and folder was
// flushed, and the stop signal that ended it early (0 for none), which the
// caller obeys once it has told what it must.
struct batch_outcome {
  bool flushed = true;
  int stopped_by = 0;
};

// Converts `items` as `options` ask, telling `hearer` what became of each.
// A lone record without a picture is written, flushed and named at once;
// otherwise new files wait to be flushed together, a few hundred at a
// time, and a file that cannot be named then fails its record there, with
// what the record would have said after it unsaid. A record that overflows
// in a batch of several is named after its overflow report. A record whose
// outputs meet an earlier one's (the same CSV named twice) converts after
// that one has ended, on any number of threads.
// Example: convert_batch({"RUN1", "RUN2"}, {}, hearer) with both records
// present -> writes RUN1.csv and RUN2.csv, hearer.ended for "RUN1" then
// "RUN2" with success, nothing said.
batch_outcome convert_batch(std::span<const batch_item> items,
                            const batch_options& options,
                            const batch_hearer& hearer);

// convert_batch() of the records that `names` name: each name as given, or
// with `recursive`, every record under a folder named, as add_name() finds
// them (with `root` as its `below`).
// Example: convert_names({"data"}, true, {}, {}, hearer) with data/ holding
// RUN1 and sub/RUN2 -> hearer.counted with 2, then as convert_batch() of
// "data/RUN1" and "data/sub/RUN2".
batch_outcome convert_names(std::span<const std::string_view> names,
                            bool recursive, std::string_view root,
                            const batch_options& options,
                            const batch_hearer& hearer);

}  // namespace rec2csv
