// The process's services behind the seam: its signals, its arguments, its
// two streams and its threads. os/file_io.h, the seam of files, includes it.
#pragma once

#include <span>
#include <string_view>

namespace rec2csv {

// Ignores the signals that would otherwise end a run when a pipe's reader
// goes away or a file reaches the size limit: the write then fails and the
// run reports it. Call once, before anything is written.
void prepare_process();

// The command-line arguments as UTF-8 text, the program's name first.
[[nodiscard]] std::span<const char* const> utf8_arguments(int argc,
                                                          char** argv);

// Whether the shell expanded the command line's wildcards before the
// program started, as POSIX shells do; Windows shells leave them to the
// program (cli/wildcard.h).
[[nodiscard]] bool shell_expands_wildcards();

// The identity of the program or library that runs: the digest its linker
// gave it, which differs whenever its code does; empty where the system or
// the link keeps none.
// Example: build_identity() == build_identity(), and on Linux with a build
// ID it holds that ID's 20 bytes.
[[nodiscard]] std::string_view build_identity();

enum class report_stream { output, error };

// Writes `bytes` as they are, with no line-end translation, to standard
// output or the error stream. A failure to write is not reported: there is
// nowhere left to report it.
void report(report_stream stream, std::string_view bytes);

// Whether the error stream is a terminal, where a progress line can be
// updated in place.
[[nodiscard]] bool error_stream_is_terminal();

// Keeps the signals that would end a run (SIGINT, SIGTERM, SIGHUP and the
// others whose default ends the process, but the faults) from
// reaching the calling thread and the threads it starts afterwards, so that
// none ends the run in the middle of a record: the run takes them with
// take_stop_signal between records and then ends as the signal would have
// ended it, with end_by_signal. Nothing where the system has no such
// signals.
void hold_stop_signals_for_threads();
// A stop signal held for the process, taken, or 0 when there is none.
[[nodiscard]] int take_stop_signal();
// Ends the process as the signal `signal_number` does by default.
void end_by_signal(int signal_number);

// A thread of the run's, started by start_thread and ended by join_thread.
struct worker_thread;

// Starts `body(context)` on a thread of its own; nullptr when the system
// refuses one. Example: start_thread(count_up, &counter) -> a thread, and
// after join_thread on it, count_up has run once.
[[nodiscard]] worker_thread* start_thread(void (*body)(void*), void* context);
// Waits for the thread to end and lets it go.
void join_thread(worker_thread* thread);

// The number of processors this process may run on, at least 1.
[[nodiscard]] unsigned processor_count();

// How many descriptors this process may hold open at once, as its limit
// says now (ulimit -n); a large number where the system sets none.
// Example: under `ulimit -n 64`, descriptor_limit() -> 64.
[[nodiscard]] std::size_t descriptor_limit();

}  // namespace rec2csv
