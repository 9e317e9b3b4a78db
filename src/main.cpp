#include "run.h"

int main(int argc, char** argv) { return rec2csv::run(argc, argv); }
