// What the process's own services give the rest of the POSIX seam: writes
// that a reader's leaving cannot end, and the stop signals held while a
// file of this run's has a name of its own.
#pragma once

#include <signal.h>

#include <cstddef>
#include <string_view>

namespace rec2csv {

// Writes as much of `bytes` as the file takes; the count written.
std::size_t write_all(int fd, std::string_view bytes);

// Writes all of `bytes` to a FIFO or device, where a reader that goes away
// must fail the write, never end the process (a library's host may not
// ignore SIGPIPE): the signal is blocked in this thread for the write, and
// the one the write raised is taken away before the mask is restored.
bool write_to_pipe(int fd, std::string_view bytes);

// While a file of this run's has a name of its own, every signal that would
// end the process waits, so that it ends with the file renamed or removed:
// all but SIGKILL and SIGSTOP, which cannot wait, and the ones a fault
// raises in this thread (a blocked one would end the process all the same).
// Only the calling thread's mask changes, so that a host's other threads
// keep theirs; a signal sent to the process that one of them takes is not
// held.
void hold_stop_signals(sigset_t& before);

void release_stop_signals(const sigset_t& before);

// Takes away `signal_number` where it waits for this thread or the
// process, held; nothing where it does not wait.
// Example: with the stop signals held, a write beyond the file-size limit
// fails with EFBIG, and take_waiting_signal(SIGXFSZ) takes what it raised.
void take_waiting_signal(int signal_number);

// The signals that would end the process, held from hold() until the
// object goes, unless a batch holds them already for all its files.
struct held_signals {
  bool holding = false;
  bool by_batch = false;
  sigset_t before;
  // cppcheck-suppress uninitMemberVar
  held_signals() = default;
  held_signals(const held_signals&) = delete;
  held_signals& operator=(const held_signals&) = delete;
  ~held_signals() {
    if (holding) release_stop_signals(before);
  }
  void hold();
};

}  // namespace rec2csv
