// consumer_cpp BASE: converts the record BASE as the command does and
// prints its first values with the precision of a double.
#include <rec2csv.h>

#include <cstdio>
#include <memory>

int main(int argc, char** argv) {
  if (argc != 2) return 2;
  char message[REC2CSV_MESSAGE_MAX];
  std::size_t lines = 0;
  const int status =
      rec2csv_convert(argv[1], 0, &lines, message, sizeof message);
  std::fputs(message, stdout);
  if (status != REC2CSV_OK) return rec2csv_exit_status(status);
  const auto record = std::make_unique<rec2csv_record>();
  if (rec2csv_read_files(argv[1], record.get(), message, sizeof message) !=
      REC2CSV_OK) {
    return 3;
  }
  std::printf("%zu lines, x[1] %.17g, y[0] %.17g\n", lines, record->x[1],
              record->y[0]);
  return 0;
}
