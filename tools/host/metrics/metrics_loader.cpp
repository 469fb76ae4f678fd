// MakeMetrics and ParseMetricsAddress in frenic-poll: taken from frenic-poll-metrics.so, opened
// the first time one is called (metrics_outlet.h says why). The module is looked for beside the
// program (the build tree), then where the tools' package installs it.
#include <dlfcn.h>

#include <QtCore/QCoreApplication>
#include <QtCore/QDir>
#include <QtCore/QFile>
#include <QtCore/QFileInfo>
#include <QtCore/QStringList>
#include <mutex>
#include <utility>

#include "metrics/metrics_outlet.h"

#ifndef FRENIC_METRICS_MODULE_DIR
#error "the build defines FRENIC_METRICS_MODULE_DIR (the installed module's, from the program's)"
#endif

namespace host {
namespace {

using Entry = const MetricsModuleFunctions* (*)();

const MetricsModuleFunctions* loaded = nullptr;  // set once, never unloaded
QString loadError;

const MetricsModuleFunctions* Module(QString* error) {
  static std::once_flag once;
  std::call_once(once, [] {
    const QString programDirectory = QCoreApplication::instance() != nullptr
                                         ? QCoreApplication::applicationDirPath()
                                         : QString();
    const QString fileName = QLatin1String(kMetricsModuleFileName);
    QStringList candidates;
    if (!programDirectory.isEmpty()) {
      const QDir directory(programDirectory);
      candidates << directory.filePath(fileName);
      candidates << QDir::cleanPath(directory.filePath(QLatin1String(FRENIC_METRICS_MODULE_DIR) +
                                                       QLatin1Char('/') + fileName));
    }
    QStringList failures;
    for (const QString& candidate : candidates) {
      if (!QFileInfo::exists(candidate)) continue;
      // Now, not lazily: a name the module lacks is told here, not in the middle of a run.
      void* handle = dlopen(QFile::encodeName(candidate).constData(), RTLD_NOW | RTLD_LOCAL);
      if (handle == nullptr) {
        failures << QString::fromLocal8Bit(dlerror());
        continue;
      }
      const auto entry = reinterpret_cast<Entry>(dlsym(handle, kMetricsModuleEntry));
      if (entry == nullptr) {
        failures << candidate + QStringLiteral(": no ") + QLatin1String(kMetricsModuleEntry);
        continue;
      }
      loaded = entry();
      return;
    }
    loadError =
        QStringLiteral("--metrics needs %1, which is not %2")
            .arg(fileName, failures.isEmpty()
                               ? QStringLiteral("in ") + candidates.join(QStringLiteral(", "))
                               : QStringLiteral("usable: ") + failures.join(QStringLiteral("; ")));
  });
  if (loaded == nullptr) *error = loadError;
  return loaded;
}

}  // namespace

std::unique_ptr<MetricsOutlet> MakeMetrics(const MetricsSettings& settings,
                                           std::function<qint64()> nowMs,
                                           std::function<qint64()> unixMs, BusMetrics::Mqtt mqtt,
                                           QString* error) {
  const MetricsModuleFunctions* module = Module(error);
  if (module == nullptr) return nullptr;
  return module->makeMetrics(settings, std::move(nowMs), std::move(unixMs), std::move(mqtt), error);
}

bool ParseMetricsAddress(const QString& text, MetricsSettings* settings, QString* error) {
  const MetricsModuleFunctions* module = Module(error);
  return module != nullptr && module->parseAddress(text, settings, error);
}

}  // namespace host
