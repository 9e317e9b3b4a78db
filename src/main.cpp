/*
 * Prepares the process before touching the arguments, then returns run's result as the exit
 * status.
 */
#include "file_io.h"
#include "run.h"

int main(int argc, char** argv) {
  rec2csv::prepare_process();
  return rec2csv::run(rec2csv::utf8_arguments(argc, argv));
}
