// The files and messages of a batch of records, kept until its files are
// flushed together and then named in order.
#include "cli/waiting.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstring>
#include <deque>
#include <memory>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "cli/batch.h"
#include "cli/command_line.h"
#include "cli/progress.h"
#include "cli/threads.h"
#include "convert/convert.h"
#include "convert/messages.h"
#include "os/file_io.h"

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
