// Inside convert: what a record converted in a run keeps beside its
// record_buffers from one record to the next and shares with the run, and
// the folders its files are in.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

#include "convert/convert.h"
#include "os/file_io.h"
#include "os/leftovers.h"

namespace rec2csv {

struct output_dir;
struct temporary_listings;
struct waiting_batch;

// A folder's listing as one thread keeps it while the folder stays open:
// whether the run was asked for it, and what it gave (none where the run
// lists no folders, or not this one).
struct kept_listing {
  bool sought = false;
  const temporary_names* names = nullptr;
};

// What a record converted in a run keeps beside its record_buffers, from
// one record to the next and with the run: the run's output directory, if
// it has one, and the folder under it that the last record's outputs went
// to (with -r and -o); the run's listings of its output folders, if it
// makes them, and this thread's of the record's directory, of `below` and
// of the output directory; the folders that received new names; where new
// files wait for their names, if they do; whether a leftover temporary
// file was told of; and what the record tells back: where its report row
// is kept, if the run reports, and the length of its base name.
struct record_ties {
  output_dir* elsewhere = nullptr;
  record_dir below;
  std::string below_path;
  bool below_opened = false;
  temporary_listings* listings = nullptr;
  kept_listing dir_listing;
  kept_listing below_listing;
  kept_listing out_listing;
  named_folders folders;
  waiting_batch* waiting = nullptr;
  bool told = false;
  record_report* report = nullptr;
  std::size_t base_length = 0;
};

// The files of one record: the directory its inputs are read from and the
// one its outputs go to, where the last part of its names starts, the
// run's output directory, if it has one, the text naming the folder the
// outputs go to there, whether that folder is open, and the run's listing
// of its temporary names, if it has one.
struct record_files {
  const record_dir& in;
  const record_dir& out;
  std::size_t leaf;
  output_dir* elsewhere;
  std::string_view prefix;
  bool out_opened;
  const temporary_names* temporaries = nullptr;
};

}  // namespace rec2csv
