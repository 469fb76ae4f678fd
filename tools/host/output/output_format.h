// How frenic-poll shows a run.
#ifndef FRENIC_HOST_OUTPUT_OUTPUT_FORMAT_H
#define FRENIC_HOST_OUTPUT_OUTPUT_FORMAT_H

namespace host {

enum class OutputFormat {
  Automatic,  // a live table on a terminal, one line per change otherwise
  Table,
  Lines,
  Csv,
  Json,
};

// Which values the lines, CSV and JSON carry; the table shows the latest of each word either way.
enum class LogMode {
  Changes,  // a value when it differs from the word's last one, or answers again after failures
  Every,    // every value read, at every poll, steady or not
};

}  // namespace host

#endif  // FRENIC_HOST_OUTPUT_OUTPUT_FORMAT_H
