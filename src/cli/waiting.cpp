// The files and messages of a batch of records, kept until its files are
// flushed together and then named in order.
#include "cli/waiting.h"

#include <cstddef>
#include <string>
#include <string_view>

#include "convert/convert.h"

namespace rec2csv {

void defer_message(void* context, report_stream stream, std::string_view text) {
  static_cast<waiting_batch*>(context)->events.push_back(
      {deferred::kind::message, stream, std::string(text), 0, 0});
}

void defer_file(void* context, std::size_t index, const std::string& name,
                std::size_t leaf) {
  static_cast<waiting_batch*>(context)->events.push_back(
      {deferred::kind::file, report_stream::output, name, leaf, index});
}

}  // namespace rec2csv
