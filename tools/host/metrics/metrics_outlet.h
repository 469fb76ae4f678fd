// The metrics as the rest of the program holds them: an EventSink that serves /metrics. The one
// implementation is BusMetrics (bus_metrics.h, with prometheus-cpp and civetweb). frenic-poll
// takes it from a module of its own, frenic-poll-metrics.so, opened only when --metrics is
// given (metrics_loader.cpp), so that a run without it loads neither library; the tests and the
// module link it in directly (metrics_outlet.cpp).
#ifndef FRENIC_HOST_METRICS_METRICS_OUTLET_H
#define FRENIC_HOST_METRICS_METRICS_OUTLET_H

#include <QtCore/QString>
#include <functional>
#include <memory>

#include "cycle/events.h"
#include "metrics/bus_metrics.h"

namespace host {

class MetricsOutlet : public EventSink {
 public:
  // As BusMetrics's of the same names.
  virtual bool Start(QString* error) = 0;
  virtual QString Url() const = 0;
  virtual void SetAuditLost(std::function<qint64()> recordsLost) = 0;
};

// A BusMetrics made with these arguments (as its constructor's). Null, with the reason in
// *error, when the metrics' module cannot be loaded.
std::unique_ptr<MetricsOutlet> MakeMetrics(const MetricsSettings& settings,
                                           std::function<qint64()> nowMs,
                                           std::function<qint64()> unixMs, BusMetrics::Mqtt mqtt,
                                           QString* error);

// The module's name, and the one entry point it exports: a table of the two functions the
// program takes from it, MakeMetrics and ParseMetricsAddress.
inline constexpr char kMetricsModuleFileName[] = "frenic-poll-metrics.so";
inline constexpr char kMetricsModuleEntry[] = "frenic_poll_metrics_functions";
struct MetricsModuleFunctions {
  decltype(&MakeMetrics) makeMetrics;
  decltype(&ParseMetricsAddress) parseAddress;
};

}  // namespace host

#endif  // FRENIC_HOST_METRICS_METRICS_OUTLET_H
