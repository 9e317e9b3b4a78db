// Work over many records on several threads, for the library's calls that
// take many records at once.
#pragma once

#include <cstddef>

namespace rec2csv {

// Calls work(context, i) once for every i below `count`, on `threads`
// threads (0: one per processor the process may run on; never more than
// `count`), the calling thread one of them, each taking the next index
// not yet taken; fewer where the system refuses a thread. Returns once
// every call has returned.
// Example: for_each_index(1000, 4, count_up, &counter) -> counter is 1000,
// and count_up ran on up to four threads at once.
void for_each_index(std::size_t count, unsigned threads,
                    void (*work)(void* context, std::size_t index),
                    void* context);

}  // namespace rec2csv
