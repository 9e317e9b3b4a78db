/* values BASE...: the x and y doubles the library reads for each record, in
 * hexadecimal, one line per sample ("x y"), after a line with the record's
 * number of lines; for a record that cannot be read, its status. */
#include <rec2csv.h>
#include <stdio.h>

int main(int argc, char** argv) {
  static rec2csv_record record;
  int i;
  size_t k;
  for (i = 1; i < argc; ++i) {
    const int status = rec2csv_read_files(argv[i], &record, NULL, 0);
    if (status != REC2CSV_OK && status != REC2CSV_OVERFLOW) {
      printf("status %d\n", status);
      continue;
    }
    printf("lines %u\n", (unsigned)record.lines);
    for (k = 0; k < record.lines; ++k) {
      printf("%a %a\n", record.x[k], record.y[k]);
    }
  }
  return 0;
}
