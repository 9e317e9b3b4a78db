/* consumer_c BASE: writes the CSV text of the record BASE on standard
 * output from the library's read and CSV calls, or its message and status.
 * The record is read as one of many, which the C compiler sees the
 * callback type of. */
#include <rec2csv.h>
#include <stdio.h>
#include <stdlib.h>
#ifdef _WIN32
#include <fcntl.h>
#include <io.h>
#endif

static rec2csv_record record;
static char message[REC2CSV_MESSAGE_MAX];
static int status = -1;

static void keep(void* context, size_t index, int read_status,
                 const rec2csv_record* read, const char* said) {
  (void)context;
  (void)index;
  status = read_status;
  record = *read;
  snprintf(message, sizeof message, "%s", said);
}

int main(int argc, char** argv) {
  static char text[REC2CSV_CSV_MAX];
  size_t length = 0;
  if (argc != 2) return 2;
#ifdef _WIN32
  /* The CSV text's own line ends, untranslated. */
  _setmode(_fileno(stdout), _O_BINARY);
#endif
  if (rec2csv_read_many((const char* const*)argv + 1, 1, 0, 0, keep, NULL) !=
      REC2CSV_OK) {
    return 3;
  }
  if (status != REC2CSV_OK && status != REC2CSV_OVERFLOW) {
    fputs(message, stderr);
    return rec2csv_exit_status(status);
  }
  if (rec2csv_csv_text(&record, text, sizeof text, &length) != REC2CSV_OK) {
    return 3;
  }
  fwrite(text, 1, length, stdout);
  fprintf(stderr, "rec2csv %s, %u lines\n", rec2csv_version(),
          (unsigned)record.lines);
  return rec2csv_exit_status(status);
}
