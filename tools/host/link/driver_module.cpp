/*
 * Finds the driver's shared library, loads it and fills a table of function pointers from it. Load
 * tries either the one path it was given or each candidate in turn, and whichever file loads goes
 * to ResolveAll, which accepts it only if it exports every entry point. The pointers lead into the
 * loaded library, so they must not be used before Load returns true or after the DriverModule is
 * destroyed.
 */
#include "link/driver_module.h"

#include <QtCore/QDir>
#include <QtCore/QFileInfo>

namespace host {
namespace {

template <typename Fn>
bool ResolveOne(QLibrary& library, const char* name, Fn* slot, QStringList* missing) {
  *slot = reinterpret_cast<Fn>(library.resolve(name));
  if (*slot == nullptr) missing->append(QString::fromLatin1(name));
  return *slot != nullptr;
}

}  // namespace

DriverModule::~DriverModule() {
  // QLibrary's own destructor leaves the library loaded, so it is unloaded here.
  if (library.isLoaded()) library.unload();
}

QStringList DriverModule::Candidates(const QString& programDirectory) {
  QStringList candidates;
  const QString fileName = QStringLiteral("lib%1.so").arg(QLatin1String(kModuleName));
  // With an empty directory only the bare name is left to try. For /usr/bin the last path built
  // here is /usr/lib/ plus the file name.
  if (!programDirectory.isEmpty()) {
    const QDir directory(programDirectory);
    candidates << directory.filePath(fileName);
    candidates << QDir::cleanPath(
        directory.filePath(QLatin1String(kInstalledModuleDirectory) + QLatin1Char('/') + fileName));
    candidates << QDir::cleanPath(directory.filePath(QStringLiteral("../lib/") + fileName));
  }
  candidates << QString::fromLatin1(kModuleName);  // by name: the system library path
  return candidates;
}

bool DriverModule::Load(const QString& explicitPath, const QString& programDirectory,
                        QString* error) {
  if (!explicitPath.isEmpty()) {
    if (!QFileInfo::exists(explicitPath)) {
      *error = QStringLiteral(
                   "the driver module %1 does not exist: give the path of "
                   "lib%2.so to --driver, or leave --driver out to use the one "
                   "beside frenic-poll")
                   .arg(explicitPath, QLatin1String(kModuleName));
      return false;
    }
    // Made absolute because the loader looks up a name without a slash on the library path, not in
    // the current directory.
    library.setFileName(QFileInfo(explicitPath).absoluteFilePath());
    if (!library.load()) {
      *error = QStringLiteral(
                   "the driver module %1 cannot be loaded (%2): give --driver the "
                   "file built as lib%3.so for this machine")
                   .arg(explicitPath, library.errorString(), QLatin1String(kModuleName));
      return false;
    }
    return ResolveAll(error);
  }

  QStringList tried;
  QString lastError;
  for (const QString& candidate : Candidates(programDirectory)) {
    // A bare name has no file to check beforehand: only the loader knows where it searches.
    const bool byName = !candidate.contains(QLatin1Char('/'));
    if (!byName && !QFileInfo::exists(candidate)) {
      tried << candidate;
      continue;
    }
    library.setFileName(candidate);
    // The first candidate that loads decides: if it lacks an entry point, Load fails and later
    // candidates are not tried.
    if (library.load()) return ResolveAll(error);
    lastError = library.errorString();
    tried << (byName ? QStringLiteral("lib%1.so on the system library path")
                           .arg(QLatin1String(kModuleName))
                     : candidate);
  }
  *error = QStringLiteral(
               "the driver module %1 was not found (looked for %2; %3). Build it "
               "(cmake --build build --target %1), install it, or give its file "
               "with --driver PATH")
               .arg(QLatin1String(kModuleName), tried.join(QStringLiteral(", ")), lastError);
  return false;
}

bool DriverModule::ResolveAll(QString* error) {
  QStringList missing;
// Expands to one ResolveOne call per entry point; results are ignored so that the message can name
// all the missing ones.
#define HOST_RESOLVE_ENTRY_POINT(result, name, parameters) \
  ResolveOne(library, #name, &api.name, &missing);
  FRENIC_ENTRY_POINTS(HOST_RESOLVE_ENTRY_POINT)
#undef HOST_RESOLVE_ENTRY_POINT
  if (missing.isEmpty()) return true;
  *error = QStringLiteral(
               "the driver module %1 lacks the entry point%2 %3: it is not this "
               "driver, or an old build of it; rebuild it, or give the right file "
               "with --driver PATH")
               .arg(library.fileName(), missing.size() > 1 ? QStringLiteral("s") : QString(),
                    missing.join(QStringLiteral(", ")));
  // Pointers already resolved would dangle after the unload, so the whole table goes back to null.
  library.unload();
  api = DriverApi();
  return false;
}

}  // namespace host
