// The rows of a run's report.
#include "cli/report.h"

#include <cstring>
#include <string>
#include <string_view>

#include "numbers/number_text.h"

namespace rec2csv {

void append_csv_field(std::string_view field, std::string& row) {
  // An empty field has none of these characters and stays empty, without quotes.
  if (field.find_first_of(",\"\r\n") == std::string_view::npos) {
    row.append(field);
    return;
  }
  row += '"';
  for (const char c : field) {
    if (c == '"') row += '"';
    row += c;
  }
  row += '"';
}

void append_report_row(std::string_view name, int status,
                       const record_report& report, std::string& csv) {
  append_csv_field(name, csv);
  csv.append(",").append(std::to_string(status)).append(",");
  append_csv_field(report.message, csv);
  csv += ',';
  // The reason's text is the C library's, in the C locale the command
  // keeps.
  if (report.reason != 0) append_csv_field(std::strerror(report.reason), csv);
  csv += ',';
  append_csv_field(report.warning, csv);
  char text[wide_number_text_size];
  // The order must stay that of the columns in report_title.
  for (const double value : {report.values.x_origin, report.values.y_offset,
                             report.values.x_step, report.values.y_scale}) {
    // The comma comes before the test, here and for the lines below, so that a record whose header
    // was not read still gets its seven empty fields and the row keeps the title's twelve columns.
    csv += ',';
    if (!report.read) continue;
    csv.append(text, format_scientific_digits(value, most_digits, text));
  }
  for (int line = 0; line < 3; ++line) {
    csv += ',';
    if (!report.read) continue;
    append_csv_field(
        std::string_view(report.texts.lines[line], report.texts.lengths[line]),
        csv);
  }
  csv.append("\r\n");
}

}  // namespace rec2csv
