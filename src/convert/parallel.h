// Work over many records on several threads, for the library's calls that
// take many records at once.
#pragma once

#include <cstddef>

namespace rec2csv {

// The threads for_each_index() runs `count` items on when asked for
// `threads`: 0 asks for one per processor the process may run on; never
// more than `count` nor eight a processor, and at least 1.
// Example: worker_count(10, 0) on 4 processors -> 4; worker_count(3, 8)
// -> 3; worker_count(1000, 100000) on 4 processors -> 32.
[[nodiscard]] unsigned worker_count(std::size_t count, unsigned threads);

// Calls work(context, worker, i) once for every i below `count`, on
// worker_count(count, threads) threads at most, the calling thread one of
// them; `worker`, below that number, tells the threads apart, so that each
// keeps what it needs from one item to the next. Each thread takes the next
// few items not yet taken, in order, so that neighbours stay together; fewer
// threads run where the system refuses one. Returns once every call has
// returned.
// Example: for_each_index(1000, 4, count_up, &counter) -> counter is 1000,
// and count_up ran on up to four threads at once.
void for_each_index(std::size_t count, unsigned threads,
                    void (*work)(void* context, unsigned worker,
                                 std::size_t index),
                    void* context);

}  // namespace rec2csv
