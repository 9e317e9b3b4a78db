/* consumer_c BASE: writes the CSV text of the record BASE on standard
 * output from the library's read and CSV calls, or its message and status. */
#include <rec2csv.h>
#include <stdio.h>
#include <stdlib.h>
#ifdef _WIN32
#include <fcntl.h>
#include <io.h>
#endif

int main(int argc, char** argv) {
  static rec2csv_record record;
  static char text[REC2CSV_CSV_MAX];
  char message[REC2CSV_MESSAGE_MAX];
  size_t length = 0;
  int status;
  if (argc != 2) return 2;
#ifdef _WIN32
  /* The CSV text's own line ends, untranslated. */
  _setmode(_fileno(stdout), _O_BINARY);
#endif
  status = rec2csv_read_files(argv[1], &record, message, sizeof message);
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
