// The endings of a record's conversion: each one's message and exit status.
#include "convert/messages.h"

#include <cstddef>
#include <iterator>
#include <span>
#include <string>
#include <string_view>

namespace rec2csv {

namespace {

// Turns a record's ending into its exit status and failure message, both looked up in this one
// table. The status itself is the index, so each row's place matters, and a new record_status
// needs its row at the same position.
constexpr ending endings[] = {
    {record_status::success, {}, status_success},
    {record_status::not_found, "ERROR: can't find file ", status_failure},
    {record_status::improper_data, "ERROR: improper data format in ",
     status_failure},
    {record_status::improper_header, "ERROR: improper header format in ",
     status_failure},
    {record_status::cant_write, "ERROR: can't write file ", status_failure},
    {record_status::overflow, {}, status_overflow},
};

// The table is in the order of record_status, so that a status is its index.
constexpr bool in_order() {
  for (std::size_t i = 0; i < std::size(endings); ++i) {
    if (static_cast<std::size_t>(endings[i].status) != i) return false;
  }
  return true;
}

// Rows out of order stop the build here, before a status could be given another's message.
static_assert(in_order());

const ending& ending_of(record_status status) {
  return endings[static_cast<std::size_t>(status)];
}

}  // namespace

int exit_status(record_status status) { return ending_of(status).exit_status; }

std::span<const ending> all_endings() { return endings; }

void folder_text(std::string_view base_name, std::string& text) {
  text.assign("ERROR: ").append(base_name).append(
      " is a folder: use -r to convert the records under it\n");
}

void failure_text(record_status status, std::string_view name, int line_number,
                  std::string& text) {
  // The old text is overwritten before the name is appended, so `name` must not be a view into
  // `text`.
  text.assign(ending_of(status).message).append(name);
  if (line_number > 0) {
    text += ", line ";
    // One character holds the number, so it must be from 1 to 9: '0' + 5 gives '5'.
    text += static_cast<char>('0' + line_number);
  }
  text += '\n';
}

}  // namespace rec2csv
