// What the C interface's calls share inside the library.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstring>
#include <new>
#include <string_view>

#include "convert/convert.h"
#include "rec2csv.h"

namespace rec2csv {

// The caller's message buffer: everything said is cut to fit, and the text
// is always zero-terminated where there is room for a byte at all.
// Example: {bytes, 5}.say("ERROR: can't find file RUN1.hdr\n") -> "ERRO".
struct message_out {
  char* bytes;
  std::size_t size;

  void say(std::string_view first, std::string_view second = {}) const {
    if (size == 0) return;
    const std::size_t n1 = std::min(first.size(), size - 1);
    const std::size_t n2 = std::min(second.size(), size - 1 - n1);
    // An empty view may have no data at all.
    if (n1 != 0) std::memcpy(bytes, first.data(), n1);
    if (n2 != 0) std::memcpy(bytes + n1, second.data(), n2);
    bytes[n1 + n2] = '\0';
  }
};

// Runs `call`, the work of the interface's function `function`, so that
// memory that cannot be had gives REC2CSV_NO_MEMORY with
// "FUNCTION: out of memory" in `out`, never an exception that ends the host.
// Example: without_ending("rec2csv_read_files", out, read) where `read`
// throws std::bad_alloc -> REC2CSV_NO_MEMORY, and out holds
// "rec2csv_read_files: out of memory".
template <class Call>
int without_ending(std::string_view function, const message_out& out,
                   const Call& call) noexcept {
  try {
    return call();
  } catch (const std::bad_alloc&) {
    out.say(function, ": out of memory");
    return REC2CSV_NO_MEMORY;
  }
}

// The buffers of one call, whose folders close however the call ends.
struct call_buffers {
  record_buffers buffers;
  // The buffers' arrays are filled before they are read, as elsewhere.
  // cppcheck-suppress uninitMemberVar
  call_buffers() = default;
  call_buffers(const call_buffers&) = delete;
  call_buffers& operator=(const call_buffers&) = delete;
  ~call_buffers() { close_kept(buffers); }
};

// rec2csv_read_files() (strictly with `strict`) with what is kept from one
// record to the next in the caller's `buffers` and `input`: records of one
// folder share its handle, opened for the first of them, until
// close_kept(buffers) lets it go. `reason`, where not null, receives the
// system's reason as rec2csv_read_files_reason() gives it.
// Example: "examples/RUN1" then "examples/LOGGER" with the same buffers ->
// REC2CSV_OK twice, the folder examples/ opened once.
[[nodiscard]] int read_kept(const char* base, bool strict,
                            rec2csv_record* record, char* message,
                            std::size_t message_size, record_buffers& buffers,
                            record_input& input, int* reason = nullptr);

}  // namespace rec2csv
