/* rec2csv as a library: the values of a record of 512 eight-bit samples,
 * its CSV text and its conversion, with the same numbers and bytes as the
 * rec2csv command. A plain C interface, so that C, C++, Python's ctypes,
 * C#'s P/Invoke and other languages' foreign-function calls can use it.
 *
 * No call prints, ends the process or keeps state between calls: every
 * failure is a status with a message in the caller's buffer, and calls may
 * run in several threads at once on different records. A FIFO whose reader
 * goes away is REC2CSV_CANT_WRITE, whatever the host does with SIGPIPE: the
 * signal is blocked in the calling thread around the write and the one it
 * raised is taken away. */
#ifndef REC2CSV_H
#define REC2CSV_H

#include <stddef.h>

#if defined(_WIN32) || defined(__CYGWIN__)
#if defined(REC2CSV_BUILDING)
#define REC2CSV_API __declspec(dllexport)
#elif defined(REC2CSV_STATIC_LIBRARY)
#define REC2CSV_API
#else
#define REC2CSV_API __declspec(dllimport)
#endif
#elif defined(__GNUC__)
#define REC2CSV_API __attribute__((visibility("default")))
#else
#define REC2CSV_API
#endif

#ifdef __cplusplus
extern "C" {
#endif

/* The interface's version; the library's major version is that of its
 * binary interface, the number in librec2csv.so.1. */
#define REC2CSV_VERSION_MAJOR 1

enum {
  REC2CSV_SAMPLES = 512,   /* samples in a record, lines in a CSV file */
  REC2CSV_CSV_MAX = 12288, /* the longest CSV text: 512 lines of 24 bytes */
  REC2CSV_LINE_MAX = 80,   /* a header text line's buffer, its zero included */
  REC2CSV_MESSAGE_MAX = 4096, /* holds any message of a name below 4000 bytes */
  /* the longest CSV text of rec2csv_csv_text_digits(): 512 lines of 50 */
  REC2CSV_CSV_DIGITS_MAX = 25600
};

/* What rec2csv_convert_with() is asked for, ored together. */
enum {
  REC2CSV_PLOT = 1,  /* draw BASE.svg as well, as --plot does */
  REC2CSV_STRICT = 2 /* read strictly, as --strict does */
};

/* What a call gives back. The command's exit status for each is what
 * rec2csv_exit_status() says. */
typedef enum rec2csv_status {
  REC2CSV_OK = 0,
  REC2CSV_NOT_FOUND = 1,        /* "ERROR: can't find file NAME" */
  REC2CSV_IMPROPER_DATA = 2,    /* "ERROR: improper data format in NAME" */
  REC2CSV_CANT_WRITE = 3,       /* "ERROR: can't write file NAME" */
  REC2CSV_OVERFLOW = 4,         /* a value left the double range: fewer lines */
  REC2CSV_BUFFER_TOO_SMALL = 5, /* the caller's buffer cannot hold the text */
  REC2CSV_INVALID_ARGUMENT = 6, /* a null pointer where one is not allowed */
  /* "ERROR: improper header format in NAME, line N", from a strict reading */
  REC2CSV_IMPROPER_HEADER = 7,
  REC2CSV_NO_MEMORY = 8 /* the call could not have the memory it needs */
} rec2csv_status;

/* A record's values. x[k] and y[k] are the doubles whose text is line k of
 * the CSV file, for k below `lines`; the rest are 0. `lines` is
 * REC2CSV_SAMPLES, or, where an x or y value left the double range, the
 * number of lines before it, which is all the command writes. */
typedef struct rec2csv_record {
  double x_origin; /* header line 4, added to every x */
  double y_offset; /* header line 5, subtracted from every y */
  double x_step;   /* header line 6, the x increment per sample */
  double y_scale;  /* header line 7, the multiplier of the centred code */
  double x[REC2CSV_SAMPLES];
  double y[REC2CSV_SAMPLES];
  size_t lines;
  unsigned char codes[REC2CSV_SAMPLES]; /* the raw sample codes */
  /* Header lines 1 to 3 (each at most 79 bytes, which may include any byte,
   * zeros too) without their line end, zero-terminated; a line missing from
   * a short header is empty. */
  char text[3][REC2CSV_LINE_MAX];
  size_t text_lengths[3];
} rec2csv_record;

/* The library's version text, as `rec2csv --version` prints it without the
 * program's name. Example: "1.0.0". */
REC2CSV_API const char* rec2csv_version(void);

/* The exit status the command gives for `status`: 0 for REC2CSV_OK, 132
 * for REC2CSV_OVERFLOW, 1 for the rest. Example: rec2csv_exit_status(
 * REC2CSV_NOT_FOUND) -> 1. */
REC2CSV_API int rec2csv_exit_status(int status);

/* Reads a record from its bytes: `header` (`header_length` bytes of the
 * header file; bytes beyond the first 553 are not looked at) and `codes`
 * (`code_count` bytes of the sample file, of which the first 512 are the
 * samples). `header_name` is the name the header was opened by, which a
 * header of fewer than four lines takes its values from, as the command
 * does; NULL stands for "". Fewer than 512 codes give
 * REC2CSV_IMPROPER_DATA with "ERROR: improper data format in " and
 * `sample_name` (NULL for ""); a value beyond the double range gives
 * REC2CSV_OVERFLOW with record->lines below 512 and the command's overflow
 * report as the message. `message` (may be NULL when `message_size` is 0)
 * receives the message, zero-terminated and cut to fit; an empty one on
 * success.
 * Example: the header "RUN1\n\n\n0\n0.5\n1e-6\n0.02\n" and 512 codes of 0
 * -> REC2CSV_OK, lines 512, y[0] -3.06, x[511] 0.000511. */
REC2CSV_API int rec2csv_read(const char* header, size_t header_length,
                             const char* header_name,
                             const unsigned char* codes, size_t code_count,
                             const char* sample_name, rec2csv_record* record,
                             char* message, size_t message_size);

/* Reads BASE.hdr and BASE.dat as the command does, with its messages:
 * REC2CSV_NOT_FOUND for a missing file, REC2CSV_IMPROPER_DATA for a short
 * sample file, REC2CSV_OVERFLOW as rec2csv_read() gives it. `base` is taken
 * as the command takes its argument: UTF-8, and a name ending in .hdr, .dat,
 * .csv or .svg names the record without that ending unless a header of the
 * name as typed exists. A name as rec2csv_find() handed it over is read
 * only in the folder that rec2csv_find() listed: where the folder's path
 * leads to another folder since (one renamed or linked into its place, or
 * the folder made anew), the record is not found, as a missing file is.
 * Example: "examples/RUN1" or "examples/RUN1.hdr" -> REC2CSV_OK,
 * record->y[0] -0.5. */
REC2CSV_API int rec2csv_read_files(const char* base, rec2csv_record* record,
                                   char* message, size_t message_size);

/* The warning `rec2csv` prints for a header that `rec2csv --strict` would
 * refuse, which reads all the same, without "rec2csv: warning: " before it
 * and the line feed after it: `header_name`, the first line at fault, what
 * it holds and the values taken from it. `warning` (may be NULL when
 * `warning_size` is 0) receives it, zero-terminated and cut to fit, or ""
 * for a header that holds nothing amiss; REC2CSV_MESSAGE_MAX bytes always
 * hold it for a name below 4000 bytes. Returns REC2CSV_OK, or
 * REC2CSV_INVALID_ARGUMENT for a NULL header of some length.
 * Example: "A\nB\nC\n0\n0.5\nabc\n0.02\n512\n128\n" named "RUN1.hdr" ->
 * REC2CSV_OK, warning "RUN1.hdr, line 6: \"abc\" holds no number; x_step
 * is 0". */
REC2CSV_API int rec2csv_header_warning(const char* header, size_t header_length,
                                       const char* header_name, char* warning,
                                       size_t warning_size);

/* The warning `rec2csv BASE` prints for the record BASE, as
 * rec2csv_header_warning() gives it, or "" where there is none or the record
 * cannot be read (rec2csv_read_files() tells why). Returns REC2CSV_OK, or
 * REC2CSV_INVALID_ARGUMENT for a NULL base.
 * Example: "examples/RUN1" -> REC2CSV_OK, warning "". */
REC2CSV_API int rec2csv_files_warning(const char* base, char* warning,
                                      size_t warning_size);

/* The CSV text of `record`'s first record->lines lines, the bytes the
 * command writes, made from its scaling values and codes (x and y are not
 * read); never more lines than the values make before one that is not
 * finite. `buffer` receives `*length` bytes, not zero-terminated; one of
 * REC2CSV_CSV_MAX bytes always suffices. REC2CSV_BUFFER_TOO_SMALL, with
 * `*length` the size needed and nothing written, when `size` is less.
 * Example: y_scale 0.02, y_offset 0.5, x_step 1e-6, code 0 first -> the
 * text starts "0.000e+000,-3.060e+000\n". */
REC2CSV_API int rec2csv_csv_text(const rec2csv_record* record, char* buffer,
                                 size_t size, size_t* length);

/* rec2csv_read() reading strictly, as `rec2csv --strict` does: a header
 * whose lines 1 to 9 are not all there, or whose lines 4 to 9 hold more or
 * less than their one number, gives REC2CSV_IMPROPER_HEADER with
 * "ERROR: improper header format in " `header_name` ", line N"; `codes` of
 * other than 512 bytes give REC2CSV_IMPROPER_DATA as too few do.
 * Example: the header "A\nB\nC\n0\n0,5\n1e-6\n0.02\n512\n128\n" named
 * "RUN1.hdr" -> REC2CSV_IMPROPER_HEADER, message
 * "ERROR: improper header format in RUN1.hdr, line 5\n". */
REC2CSV_API int rec2csv_read_strict(const char* header, size_t header_length,
                                    const char* header_name,
                                    const unsigned char* codes,
                                    size_t code_count, const char* sample_name,
                                    rec2csv_record* record, char* message,
                                    size_t message_size);

/* rec2csv_read_files() reading strictly, with the messages of
 * `rec2csv --strict`.
 * Example: "examples/RUN1" -> REC2CSV_OK, as rec2csv_read_files(). */
REC2CSV_API int rec2csv_read_files_strict(const char* base,
                                          rec2csv_record* record, char* message,
                                          size_t message_size);

/* rec2csv_csv_text() with each value written with `digits` significant
 * digits, from 2 to 17, as `rec2csv --digits` writes them (4 gives
 * rec2csv_csv_text()'s bytes); one buffer of REC2CSV_CSV_DIGITS_MAX bytes
 * always suffices. REC2CSV_INVALID_ARGUMENT for other digits.
 * Example: y_scale 0.02, y_offset 0.5, x_step 1e-6, code 0 first, 17
 * digits -> the text starts
 * "0.0000000000000000e+000,-3.0600000000000001e+000\n". */
REC2CSV_API int rec2csv_csv_text_digits(const rec2csv_record* record,
                                        int digits, char* buffer, size_t size,
                                        size_t* length);

/* Converts the record BASE as `rec2csv BASE` (or `rec2csv --plot BASE`
 * when `plot` is not 0) does: the same files, bytes and failures, with what
 * the command prints for it, on either stream (line ends included), in
 * `message` instead. `lines` (may be NULL) receives the number of lines in
 * the CSV file for REC2CSV_OK and REC2CSV_OVERFLOW, and 0 otherwise.
 * A name as rec2csv_find() handed it over is converted only in the folder
 * it listed, as rec2csv_read_files() reads it.
 * Example: "examples/RUN1" -> REC2CSV_OK, examples/RUN1.csv written,
 * lines 512, message "". */
REC2CSV_API int rec2csv_convert(const char* base, int plot, size_t* lines,
                                char* message, size_t message_size);

/* rec2csv_convert() with the command's options: `flags` ors REC2CSV_PLOT
 * and REC2CSV_STRICT, and `digits` (2 to 17) is that of --digits, 4 by
 * default. REC2CSV_INVALID_ARGUMENT, converting nothing, for other digits.
 * Example: "examples/RUN1", REC2CSV_STRICT, 17 -> REC2CSV_OK, with
 * examples/RUN1.csv as `rec2csv --strict --digits 17 examples/RUN1`
 * writes it. */
REC2CSV_API int rec2csv_convert_with(const char* base, int flags, int digits,
                                     size_t* lines, char* message,
                                     size_t message_size);

/* What rec2csv_read_many() hands over for each record: its index in
 * `bases`, and the status, record and message rec2csv_read_files() gives
 * for it (the record holds values for REC2CSV_OK and REC2CSV_OVERFLOW
 * only), each valid during the call only. */
typedef void (*rec2csv_each_record)(void* context, size_t index, int status,
                                    const rec2csv_record* record,
                                    const char* message);

/* Reads the records bases[0] to bases[count - 1] as rec2csv_read_files()
 * does (with REC2CSV_STRICT in `flags`, as rec2csv_read_files_strict()
 * does) on `threads` threads, 0 for one per processor the process may run
 * on, never more than `count` nor eight a processor, the calling thread
 * one of them; and hands
 * each record to `each`, once, from the thread that read it: several calls
 * run at once, each on a record of its own, in no set order, so `each`
 * must be safe to call so. A record that fails is handed over with its
 * status and message like the others. Returns REC2CSV_OK once every record
 * has been handed over, or REC2CSV_INVALID_ARGUMENT, reading nothing, for
 * a null `each`, a null `bases` with `count` above 0, or other flags;
 * REC2CSV_NO_MEMORY, with the records handed over so far, where the
 * threads' buffers could not be had.
 * Example: {"examples/RUN1", "examples/NONE"}, flags 0, 2 threads ->
 * REC2CSV_OK, with `each` given index 0, REC2CSV_OK, y[0] -0.5, message ""
 * and index 1, REC2CSV_NOT_FOUND, message
 * "ERROR: can't find file examples/NONE.hdr\n". */
REC2CSV_API int rec2csv_read_many(const char* const* bases, size_t count,
                                  int flags, unsigned threads,
                                  rec2csv_each_record each, void* context);

/* What rec2csv_find() hands over, in the calling thread, in order: a
 * record's base name with REC2CSV_OK, or a folder under the one walked
 * that cannot be listed, its path ending in '/', with REC2CSV_NOT_FOUND
 * (which `rec2csv -r` reports as "ERROR: can't read folder " and the
 * path). `name` is `length` bytes, zero-terminated, valid during the call
 * only. */
typedef void (*rec2csv_each_name)(void* context, int status, const char* name,
                                  size_t length);

/* Walks the folder `folder` (or the folder a link of that name leads to)
 * as `rec2csv -r FOLDER` does, handing `each` the base name of every record
 * it converts, in the order it converts them: each NAME.hdr that is not a
 * folder, as NAME with the folder's path before it, a folder's own records
 * before its folders, each in byte order; links to folders met on the way
 * are not followed. Each folder's identity is kept with its path, so that
 * rec2csv_read_files(), rec2csv_read_many() and rec2csv_convert() (and
 * their other forms) reach the names handed over in the folders listed,
 * and in no other put in their place since; a later walk of the same
 * folder keeps its identity anew. REC2CSV_NOT_FOUND, handing over nothing,
 * with "ERROR: can't find folder " `folder` "\n" in `message`, where `folder`
 * is not a folder; REC2CSV_INVALID_ARGUMENT for a null `folder` or `each`.
 * Example: "data" holding B.hdr, A.hdr, A.dat and sub/C.hdr -> REC2CSV_OK,
 * with "data/A", "data/B" and "data/sub/C" handed over. */
REC2CSV_API int rec2csv_find(const char* folder, rec2csv_each_name each,
                             void* context, char* message, size_t message_size);

/* The system's reason for a failure: the calls below are those above that
 * also give it, as `rec2csv --report` writes it. A reason is the errno value
 * of the system's call that failed (ENOENT, EEXIST, EACCES, ENOSPC, ...;
 * strerror() gives its text), stored for REC2CSV_NOT_FOUND and
 * REC2CSV_CANT_WRITE, and 0 for every other status and where the system gave
 * none (a base name that names a folder). */

/* rec2csv_read_files(), or with REC2CSV_STRICT in `flags`
 * rec2csv_read_files_strict(), that also stores the reason in `*reason`
 * (may be NULL); REC2CSV_INVALID_ARGUMENT, reading nothing, for other flags.
 * Example: "examples/NONE", flags 0 -> REC2CSV_NOT_FOUND, message
 * "ERROR: can't find file examples/NONE.hdr\n", reason ENOENT. */
REC2CSV_API int rec2csv_read_files_reason(const char* base, int flags,
                                          rec2csv_record* record, char* message,
                                          size_t message_size, int* reason);

/* rec2csv_convert_with() that also stores the reason in `*reason` (may be
 * NULL).
 * Example: "examples/RUN1" where examples/RUN1.csv cannot be made because
 * examples/ refuses the caller's writes -> REC2CSV_CANT_WRITE, message
 * "ERROR: can't write file examples/RUN1.csv\n", reason EACCES. */
REC2CSV_API int rec2csv_convert_reason(const char* base, int flags, int digits,
                                       size_t* lines, char* message,
                                       size_t message_size, int* reason);

/* What rec2csv_read_many_reasons() hands over for each record: what
 * rec2csv_each_record is given, and the record's reason. */
typedef void (*rec2csv_each_outcome)(void* context, size_t index, int status,
                                     int reason, const rec2csv_record* record,
                                     const char* message);

/* rec2csv_read_many() that hands each record over with its reason.
 * Example: {"examples/RUN1", "examples/NONE"}, flags 0, 2 threads ->
 * REC2CSV_OK, with `each` given index 0, REC2CSV_OK, reason 0 and index 1,
 * REC2CSV_NOT_FOUND, reason ENOENT. */
REC2CSV_API int rec2csv_read_many_reasons(const char* const* bases,
                                          size_t count, int flags,
                                          unsigned threads,
                                          rec2csv_each_outcome each,
                                          void* context);

#ifdef __cplusplus
}
#endif

#endif /* REC2CSV_H */
