// frenic-poll-metrics.so: the metrics as a module that frenic-poll opens for --metrics alone.
// It exports one name, the table of its functions; what it needs of the rest of the program
// (the catalogue of codes, the counts) it takes from frenic-poll, which exports it, so that the
// module reads the very catalogue the run uses.
#include "metrics/metrics_outlet.h"

extern "C" __attribute__((visibility("default"))) const host::MetricsModuleFunctions*
frenic_poll_metrics_functions() {
  static const host::MetricsModuleFunctions functions{&host::MakeMetrics,
                                                      &host::ParseMetricsAddress};
  return &functions;
}
