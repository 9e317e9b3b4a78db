// Where a record's outputs go and how each is written: beside the inputs or
// in the run's output directory, where each name is claimed once.
#include <algorithm>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include "convert/convert.h"
#include "convert/messages.h"
#include "convert/parts.h"
#include "os/file_io.h"
#include "os/process.h"
#include "record/header.h"
#include "record/svg.h"

namespace rec2csv {

// Composes in `name` the output of `base_name` with `ending`: beside the
// inputs, or under the record's own file name in the output directory.
// Gives where the file's own name starts in `name`.
std::size_t output_name(std::string_view base_name, const record_files& files,
                        std::string_view ending, std::string& name) {
  if (files.elsewhere == nullptr) {
    name.assign(base_name).append(ending);
    return files.leaf;
  }
  name.assign(files.prefix).append(base_name.substr(files.leaf)).append(ending);
  return files.prefix.size();
}

// Says once in a run that a temporary file stays, in a directory that lets
// files be made but not removed, naming the first such file: `kept` in the
// folder of the output `name`, whose own name starts at `leaf`.
void tell_leftover(const std::string& name, std::size_t leaf,
                   const leftover_name& kept, bool& told,
                   const message_sink& sink) {
  if (told) return;
  told = true;
  std::string line(leftover_notice);
  line.append(name, 0, leaf).append(kept.text);
  line.append(", the directory keeps it\n");
  sink.say(sink.context, report_stream::error, line);
}

// Writes `bytes` to the output `name`, whose own name starts at `leaf`, and
// says whether it was written.
bool write_output(const record_files& files, const std::string& name,
                  std::size_t leaf, std::string_view bytes,
                  record_buffers& buffers, const message_sink& sink) {
  const write_result written =
      replace_file(files.out, name.c_str() + leaf, bytes, &buffers.folders,
                   buffers.waiting, files.temporaries);
  if (!written.leftover.empty()) {
    tell_leftover(name, leaf, written.leftover, buffers.told, sink);
  }
  if (written.waiting) {
    sink.waits(sink.context, buffers.waiting->files.size() - 1, name, leaf);
  }
  return written.written;
}

namespace {

// `text` with its ASCII letters in lower case.
std::string lower_ascii(std::string text) {
  std::transform(text.begin(), text.end(), text.begin(), [](char c) {
    return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
  });
  return text;
}

// Threads of one run reach the output directory's records in turn.
void take_turn(output_dir& out) {
  while (out.claiming.test_and_set(std::memory_order_acquire)) {
  }
}

void end_turn(output_dir& out) {
  out.claiming.clear(std::memory_order_release);
}

// Threads of one run reach its listings in turn.
void take_turn(temporary_listings& run) {
  while (run.turn.test_and_set(std::memory_order_acquire)) {
  }
}

void end_turn(temporary_listings& run) {
  run.turn.clear(std::memory_order_release);
}

}  // namespace

const temporary_names* listing_of(temporary_listings& run, std::string_view key,
                                  const record_dir& out, kept_listing& kept) {
  if (kept.sought) return kept.names;
  const auto counted = run.records.find(key);
  const file_identity identity =
      counted == run.records.end() || counted->second < records_worth_a_listing
          ? file_identity{}
          : identity_of(out, ".");
  if (!identity.known) {
    kept = {true, nullptr};
    return nullptr;
  }
  take_turn(run);
  const auto [at, fresh] = run.folders.try_emplace(out.path);
  temporary_listings::folder& folder = at->second;
  if (fresh) folder.identity = identity;
  end_turn(run);
  if (!(folder.identity == identity)) {
    kept = {true, nullptr};
    return nullptr;
  }
  if (fresh) {
    // Reading a folder of many entries for a few records would cost more
    // than looking at their names: the listing gives up past eight entries
    // a record.
    list_temporaries(out, 8 * counted->second + 64, folder.names);
    folder.ready.store(true, std::memory_order_release);
  } else {
    // Another thread is reading the folder: waiting for it costs less than
    // lookups that would contend with its reading and with each other.
    while (!folder.ready.load(std::memory_order_acquire)) pause_briefly();
  }
  kept = {true, &folder.names};
  return kept.names;
}

// Whether the CSV file `name` may be written in the output directory: its
// folder is open, and no earlier record of this run wrote that file there,
// by that name or one that the file system takes as the same file.
bool claim_output(const record_files& files, const std::string& name) {
  output_dir* const out = files.elsewhere;
  if (out == nullptr) return true;
  if (!files.out_opened) return false;
  const std::string key = name.substr(out->prefix.size());
  const std::size_t leaf = files.prefix.size();
  take_turn(*out);
  bool fresh = out->written.insert(key).second;
  const file_identity there =
      fresh ? identity_of(files.out, name.c_str() + leaf) : file_identity{};
  if (there.known && out->files.count({there.device, there.file}) != 0) {
    fresh = false;
  } else if (there.known && out->folded.count(lower_ascii(key)) != 0) {
    // A name that differs from one written only in case, and names a file
    // that its folder lists under no such name, is that file folded.
    std::vector<folder_entry> entries;
    const std::string_view own = std::string_view(name).substr(leaf);
    fresh = folder_entries(files.out, entries) &&
            std::any_of(entries.begin(), entries.end(),
                        [&](const folder_entry& e) { return e.name == own; });
  }
  end_turn(*out);
  return fresh;
}

// Keeps the file that the CSV `name` written to the output directory is.
void note_output(const record_files& files, const std::string& name,
                 std::size_t leaf) {
  output_dir* const out = files.elsewhere;
  if (out == nullptr) return;
  const file_identity made = identity_of(files.out, name.c_str() + leaf);
  const std::string key = lower_ascii(name.substr(out->prefix.size()));
  take_turn(*out);
  if (made.known) out->files.insert({made.device, made.file});
  out->folded.insert(key);
  end_turn(*out);
}

// Opens the directory `path` for the outputs of the run, with `make` first
// making it where it is missing. Where it cannot be opened, every record
// fails as its CSV file cannot be written there.
void open_output_dir(std::string_view path, bool make, output_dir& out) {
  out.prefix.assign(path);
  if (leaf_start(out.prefix) != out.prefix.size()) out.prefix += '/';
  if (make) {
    // An absolute path is made from the root, a relative one from the
    // working directory.
    const std::size_t root = out.prefix.starts_with('/') ? 1 : 0;
    record_dir start;
    out.opened = open_record_dir(out.prefix.substr(0, root), start) &&
                 make_record_dir(
                     start, std::string_view(out.prefix).substr(root), out.dir);
    close_record_dir(start);
  } else {
    out.opened = open_record_dir(out.prefix, out.dir);
  }
  out.written.clear();
  out.files.clear();
  out.folded.clear();
}

}  // namespace rec2csv
