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

}  // namespace host

#endif  // FRENIC_HOST_OUTPUT_OUTPUT_FORMAT_H
