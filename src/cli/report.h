// The report of a run (--report=FILE): a CSV file of one row per record, in
// the run's order, with how it ended, why, and what was read.
#pragma once

#include <string>
#include <string_view>

#include "convert/convert.h"

namespace rec2csv {

// The report's title row, which every row's fields follow.
constexpr std::string_view report_title =
    "name,status,message,reason,warning,x_origin,y_offset,x_step,y_scale,"
    "line1,line2,line3\r\n";

// Appends `field` to `row` as RFC 4180 has it, as a spreadsheet reads it:
// in quotes, each quote doubled, where it holds a comma, a quote, a
// carriage return or a line feed, and as it is otherwise.
// Example: "a,b" -> "\"a,b\""; "say \"hi\"" -> "\"say \"\"hi\"\"\"";
// "plain" -> "plain".
void append_csv_field(std::string_view field, std::string& row);

// Appends to `csv` the row of the record `name` (as given or walked) that
// ended with the exit status `status`: what `report` kept of it, the
// system's reason as its text (none for 0), the four values in 17
// significant digits, which read back as the same doubles, and the
// header's first three lines; the values and lines are empty for a record
// whose header was not read. The row ends in CR LF.
// Example: "RUN1", 0 and the example record's report ->
// "RUN1,0,,,,0.0000000000000000e+000,5.0000000000000000e-001,
// 9.9999999999999995e-007,2.0000000000000000e-002,RUN1 example record,
// \"Decaying pulse, 512 samples of 8 bits\",Generated for the rec2csv
// README\r\n" (one line).
void append_report_row(std::string_view name, int status,
                       const record_report& report, std::string& csv);

}  // namespace rec2csv
