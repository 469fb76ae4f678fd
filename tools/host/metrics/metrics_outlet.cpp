/*
 * Lets a BusMetrics, which is an EventSink but no MetricsOutlet, be held through the MetricsOutlet
 * interface: MakeMetrics builds a wrapper that owns one and hands it out. metrics_loader.cpp
 * defines a MakeMetrics of the same signature, so a binary links one of the two files, not both.
 */
#include "metrics/metrics_outlet.h"

#include <utility>

namespace host {
namespace {

// BusMetrics behind MetricsOutlet: every call passed on as it is.
class BusMetricsOutlet : public MetricsOutlet {
 public:
  BusMetricsOutlet(const MetricsSettings& settings, std::function<qint64()> nowMs,
                   std::function<qint64()> unixMs, BusMetrics::Mqtt mqtt)
      : metrics(settings, std::move(nowMs), std::move(unixMs), std::move(mqtt)) {}

  bool Start(QString* error) override { return metrics.Start(error); }
  QString Url() const override { return metrics.Url(); }
  void SetAuditLost(std::function<qint64()> recordsLost) override {
    metrics.SetAuditLost(std::move(recordsLost));
  }

  void Emit(const Event& event) override { metrics.Emit(event); }
  // BusMetrics answers false; without this override the wrapper would not pass that answer on to
  // whoever asks the sink.
  bool TakesSteadyValues() const override { return metrics.TakesSteadyValues(); }
  void Trace(const TraceRecord& record) override { metrics.Trace(record); }
  bool TakesTicks() const override { return metrics.TakesTicks(); }
  void Tick(qint64 nowMs, const LineState& line, const RunSummary& counts) override {
    metrics.Tick(nowMs, line, counts);
  }

 private:
  BusMetrics metrics;
};

}  // namespace

// The error parameter stays unnamed and *error untouched, since no module is opened here and the
// result is never null; an address already taken is reported later, by Start.
std::unique_ptr<MetricsOutlet> MakeMetrics(const MetricsSettings& settings,
                                           std::function<qint64()> nowMs,
                                           std::function<qint64()> unixMs, BusMetrics::Mqtt mqtt,
                                           QString*) {
  return std::make_unique<BusMetricsOutlet>(settings, std::move(nowMs), std::move(unixMs),
                                            std::move(mqtt));
}

}  // namespace host
