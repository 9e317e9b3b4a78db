// One record converted: read, its CSV text and picture written beside it or
// where the run's outputs go, for a run's batch and for the calls of
// convert/convert.h alike.
#include "convert/internal/record.h"

#include <cstring>
#include <string>
#include <string_view>

#include "convert/internal/mark.h"
#include "convert/internal/outputs.h"
#include "convert/internal/read.h"
#include "convert/internal/ties.h"
#include "convert/messages.h"
#include "os/file_io.h"
#include "os/leftovers.h"
#include "os/output_text.h"
#include "record/csv.h"
#include "record/header.h"
#include "record/svg.h"

namespace rec2csv {

namespace {

// What the CSV text of a record is made from, for the text and its mark.
struct csv_making {
  const record_input& input;
  int digits;
  record_buffers& buffers;
};

std::string_view make_csv(void* context) {
  const auto& making = *static_cast<const csv_making*>(context);
  csv_text& text = making.buffers.text;
  build_csv(making.input.values, making.input.samples, making.digits,
            making.buffers.cache, text);
  return {text.bytes, text.length};
}

bool csv_proven(const void* context, std::string_view contents,
                std::string_view mark) {
  const auto& making = *static_cast<const csv_making*>(context);
  return csv_mark_holds(making.input.values, making.input.samples,
                        making.digits, contents, mark,
                        making.buffers.text.lines);
}

std::size_t mark_csv(const void* context, std::string_view contents,
                     char (&value)[mark_room]) {
  const auto& making = *static_cast<const csv_making*>(context);
  return csv_mark(making.input.values, making.input.samples, making.digits,
                  making.buffers.text.lines, contents, value);
}

// The text's maker may write through its context, as make_csv does.
// cppcheck-suppress constParameterPointer
std::string_view given_svg(void* context) {
  return *static_cast<const std::string*>(context);
}

// Writes the outputs of the record read into `input`. The texts of the
// values are kept in buffers.cache for the next record, which often shares
// its scaling.
record_status convert_record(std::string_view base_name,
                             const record_files& files,
                             const record_options& options,
                             const message_sink& sink, record_buffers& buffers,
                             const record_input& input, record_ties& ties) {
  std::string& name = buffers.name;
  const csv_text& text = buffers.text;
  // The text is made only where the old CSV file does not prove to hold it.
  csv_making making{input, options.digits, buffers};
  const output_text csv{&making, make_csv, csv_proven, mark_csv,
                        buffers.old_text};
  const std::size_t leaf = output_name(base_name, files, ".csv", name);
  if (!claim_output(files, name) ||
      !write_output(files, name, leaf, csv, ties, sink)) {
    return fail(sink, record_status::cant_write, name);
  }
  note_output(files, name, leaf);
  // The picture's name is the CSV's with its own ending.
  std::memcpy(name.data() + name.size() - 4, ".svg", 4);
  if (options.plot) {
    // The picture's text keeps its capacity from one record to the next, so
    // that only the first record of a run allocates it.
    build_svg(
        input.values, input.samples, text.lines,
        read_header_texts(std::string_view(input.header, input.header_length)),
        buffers.svg);
    const output_text svg{&buffers.svg, given_svg};
    if (!write_output(files, name, leaf, svg, ties, sink)) {
      return fail(sink, record_status::cant_write, name);
    }
  } else if (may_hold_leftover(files.temporaries, name.c_str() + leaf)) {
    if (const leftover_name kept =
            remove_leftover(files.out, name.c_str() + leaf);
        !kept.empty()) {
      tell_leftover(name, leaf, kept, ties.told, sink);
    }
  }
  if (text.lines < sample_count) {
    sink.say(sink.context, report_stream::error, overflow_report);
    return record_status::overflow;
  }
  return record_status::success;
}

}  // namespace

void close_kept(record_buffers& buffers, record_ties& ties) {
  close_kept(buffers);
  if (ties.below_opened) close_record_dir(ties.below);
  ties.below_opened = false;
  ties.dir_listing = {};
  ties.below_listing = {};
  ties.out_listing = {};
}

namespace {

// Opens in `ties` the folder `below` under the run's output directory for
// a record's outputs, making it where it is missing with no more access
// than the record's folder `mirrored`, unless the last record's went there
// too. Whether it is open.
bool open_below(const output_dir& elsewhere, std::string_view below,
                const record_dir& mirrored, record_ties& ties) {
  if (ties.below_opened && ties.below_path == below) return true;
  if (ties.below_opened) close_record_dir(ties.below);
  ties.below_listing = {};
  ties.below_path.assign(below);
  ties.below_opened =
      elsewhere.opened && make_record_dir(elsewhere.dir, below, ties.below,
                                          &mirrored, &ties.folders);
  return ties.below_opened;
}

// Where this thread keeps the listing of the output folder `out`.
kept_listing& kept_for(const record_dir& out, const record_buffers& buffers,
                       record_ties& ties) {
  if (&out == &buffers.dir) return ties.dir_listing;
  if (&out == &ties.below) return ties.below_listing;
  return ties.out_listing;
}

}  // namespace

record_status convert_typed(std::string_view typed,
                            const record_options& options, bool write,
                            std::string_view below, const message_sink& sink,
                            record_buffers& buffers, record_input& input,
                            record_ties& ties, file_identity listed) {
  output_dir* const elsewhere = ties.elsewhere;
  std::string& name = buffers.name;
  record_dir& dir = buffers.dir;
  const std::size_t leaf = leaf_start(typed);
  ties.base_length = typed.size();
  // Records of one folder share its handle, opened for the first of them.
  const std::string_view folder = typed.substr(0, leaf);
  if (buffers.dir_open && dir.path != folder) {
    close_record_dir(dir);
    buffers.dir_open = false;
    ties.dir_listing = {};
  }
  if (!buffers.dir_open) {
    buffers.dir_open = open_record_dir(folder, dir);
    buffers.dir_identity = {};
  }
  // A record the walk found is read only in the folder it was listed in.
  if (buffers.dir_open && listed.known && !buffers.dir_identity.known) {
    buffers.dir_identity = identity_of(dir, ".");
  }
  if (!buffers.dir_open ||
      (listed.known && !(listed == buffers.dir_identity))) {
    name.assign(typed).append(".hdr");
    return fail(sink, record_status::not_found, name);
  }
  const std::string_view base =
      typed.substr(0, record_base(typed, dir, leaf, name));
  ties.base_length = base.size();
  const record_files inputs{dir, dir, leaf, nullptr, {}, true};
  record_status status = read_record(base, inputs, options, name, input, sink);
  if (status == record_status::success && ties.report != nullptr) {
    record_report& row = *ties.report;
    row.read = true;
    row.values = input.values;
    row.texts =
        read_header_texts(std::string_view(input.header, input.header_length));
  }
  if (status == record_status::success && write) {
    // A folder under the output directory is made only for a record that
    // has outputs to go there.
    std::string_view prefix;
    const record_dir* out = &dir;
    bool out_opened = true;
    if (elsewhere != nullptr && !below.empty()) {
      out_opened = open_below(*elsewhere, below, dir, ties);
      out = &ties.below;
      // The folder's path is the output directory's followed by `below`.
      prefix = ties.below.path;
    } else if (elsewhere != nullptr) {
      out = &elsewhere->dir;
      out_opened = elsewhere->opened;
      prefix = elsewhere->prefix;
    }
    const temporary_names* temporaries =
        ties.listings != nullptr && out_opened
            ? listing_of(*ties.listings,
                         output_folder_key(typed, elsewhere != nullptr, below),
                         *out, kept_for(*out, buffers, ties))
            : nullptr;
    const record_files files{dir,    *out,       leaf,       elsewhere,
                             prefix, out_opened, temporaries};
    status = convert_record(base, files, options, sink, buffers, input, ties);
  }
  return status;
}

void close_kept(record_buffers& buffers) {
  // The flag has an initial value; cppcheck takes the buffers' arrays, which
  // the conversion fills, for the whole.
  // cppcheck-suppress ctuuninitvar
  if (buffers.dir_open) close_record_dir(buffers.dir);
  buffers.dir_open = false;
}

record_status convert_argument(std::string_view typed,
                               const record_options& options, bool write,
                               const message_sink& sink,
                               record_buffers& buffers, record_input& input,
                               const file_identity& listed) {
  record_ties ties;
  const record_status status = convert_typed(typed, options, write, {}, sink,
                                             buffers, input, ties, listed);
  close_kept(buffers, ties);
  return status;
}

record_status read_argument(std::string_view typed,
                            const record_options& options,
                            const message_sink& sink, record_buffers& buffers,
                            record_input& input, const file_identity& listed) {
  // Reading makes no folder below an output directory and lists none.
  record_ties ties;
  return convert_typed(typed, options, false, {}, sink, buffers, input, ties,
                       listed);
}

}  // namespace rec2csv
