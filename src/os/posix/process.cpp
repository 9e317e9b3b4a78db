// The process: its signals, its arguments and its two streams.
#include "os/posix/process.h"

#include <pthread.h>
#include <signal.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstddef>
#include <span>
#include <string_view>

#include "os/process.h"

namespace rec2csv {

void prepare_process() {
  // The fields the call reads are set; the rest of the structure is the
  // system's own.
  struct sigaction ignore;
  ignore.sa_handler = SIG_IGN;
  sigemptyset(&ignore.sa_mask);
  ignore.sa_flags = 0;
  sigaction(SIGPIPE, &ignore, nullptr);
  sigaction(SIGXFSZ, &ignore, nullptr);
}

std::span<const char* const> utf8_arguments(int argc, char** argv) {
  return {argv, static_cast<std::size_t>(argc)};
}

bool shell_expands_wildcards() { return true; }

void report(report_stream stream, std::string_view bytes) {
  static_cast<void>(write_all(stream == report_stream::output ? 1 : 2, bytes));
}

std::size_t write_all(int fd, std::string_view bytes) {
  std::size_t done = 0;
  while (done < bytes.size()) {
    const ssize_t n = write(fd, bytes.data() + done, bytes.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    done += static_cast<std::size_t>(n);
  }
  return done;
}

bool write_to_pipe(int fd, std::string_view bytes) {
  sigset_t pipe_signal, before, pending;
  sigemptyset(&pipe_signal);
  sigaddset(&pipe_signal, SIGPIPE);
  pthread_sigmask(SIG_BLOCK, &pipe_signal, &before);
  const bool was_pending =
      sigpending(&pending) == 0 && sigismember(&pending, SIGPIPE) == 1;
  const bool written = write_all(fd, bytes) == bytes.size();
  if (!written && errno == EPIPE && !was_pending) {
    const timespec now{};
    while (sigtimedwait(&pipe_signal, nullptr, &now) < 0 && errno == EINTR) {
    }
  }
  pthread_sigmask(SIG_SETMASK, &before, nullptr);
  return written;
}

void hold_stop_signals(sigset_t& before) {
  sigset_t stops;
  sigfillset(&stops);
  for (const int fault :
       {SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGTRAP, SIGSYS, SIGABRT}) {
    sigdelset(&stops, fault);
  }
  pthread_sigmask(SIG_BLOCK, &stops, &before);
}

void release_stop_signals(const sigset_t& before) {
  pthread_sigmask(SIG_SETMASK, &before, nullptr);
}

void take_waiting_signal(int signal_number) {
  sigset_t one;
  sigemptyset(&one);
  sigaddset(&one, signal_number);
  const timespec now{};
  while (sigtimedwait(&one, nullptr, &now) < 0 && errno == EINTR) {
  }
}

void held_signals::hold() {
  if (holding || by_batch) return;
  hold_stop_signals(before);
  holding = true;
}

bool error_stream_is_terminal() { return isatty(2) == 1; }

// The signals held while a run converts on threads: every one whose
// default ends the process, but the faults, which must end it at once; the
// signals of job control and those ignored by default come through.
sigset_t stop_signals() {
  sigset_t stops;
  sigfillset(&stops);
  for (const int passing :
       {SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGTRAP, SIGSYS, SIGABRT, SIGCHLD,
        SIGCONT, SIGTSTP, SIGTTIN, SIGTTOU, SIGWINCH, SIGURG}) {
    sigdelset(&stops, passing);
  }
  return stops;
}

void hold_stop_signals_for_threads() {
  const sigset_t stops = stop_signals();
  pthread_sigmask(SIG_BLOCK, &stops, nullptr);
}

int take_stop_signal() {
  const sigset_t stops = stop_signals();
  const timespec now{};
  const int taken = sigtimedwait(&stops, nullptr, &now);
  return taken > 0 ? taken : 0;
}

void end_by_signal(int signal_number) {
  std::signal(signal_number, SIG_DFL);
  sigset_t one;
  sigemptyset(&one);
  sigaddset(&one, signal_number);
  pthread_sigmask(SIG_UNBLOCK, &one, nullptr);
  raise(signal_number);
}

}  // namespace rec2csv
