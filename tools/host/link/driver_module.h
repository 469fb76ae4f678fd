// The driver module, loaded at run time by its name as any host loads it, and its 13 entry points.
#ifndef FRENIC_HOST_DRIVER_MODULE_H
#define FRENIC_HOST_DRIVER_MODULE_H

#include <QtCore/QLibrary>
#include <QtCore/QString>
#include <QtCore/QStringList>

#include "frenic_driver.h"

namespace host {

// The module's base name; QLibrary adds "lib" and ".so".
inline constexpr const char* kModuleName = "FRENIC5000G11S_P11S";

// Where the installed module lies, relative to the installed program's directory (bin/): the
// build sets it from the install layout, e.g. ../lib/x86_64-linux-gnu/frenic/qt6.
#ifndef FRENIC_INSTALLED_MODULE_DIR
#error "the build defines FRENIC_INSTALLED_MODULE_DIR"
#endif
inline constexpr const char* kInstalledModuleDirectory = FRENIC_INSTALLED_MODULE_DIR;

// The resolved entry points, one member per name of the driver's list: api.DataCom and so on.
struct DriverApi {
#define HOST_ENTRY_POINT_MEMBER(result, name, parameters) frenic::name##Fn name = nullptr;
  FRENIC_ENTRY_POINTS(HOST_ENTRY_POINT_MEMBER)
#undef HOST_ENTRY_POINT_MEMBER
};

class DriverModule {
 public:
  DriverModule() = default;
  ~DriverModule();  // unloads the module
  DriverModule(const DriverModule&) = delete;
  DriverModule& operator=(const DriverModule&) = delete;

  // Loads the module from `explicitPath` when it is given; otherwise from `programDirectory`,
  // from where the packages install it beside that directory (kInstalledModuleDirectory), from
  // its ../lib, then by name from the system library path. Resolves every entry point.
  // False, with what went wrong and how to fix it in *error, when the module or an entry point
  // cannot be had.
  bool Load(const QString& explicitPath, const QString& programDirectory, QString* error);

  const DriverApi& Api() const { return api; }
  QString FileName() const { return library.fileName(); }

  // Where Load looks when no explicit path is given, in order.
  static QStringList Candidates(const QString& programDirectory);

 private:
  bool ResolveAll(QString* error);

  QLibrary library;  // the loaded module
  DriverApi api;     // its entry points, valid while it is loaded
};

}  // namespace host

#endif  // FRENIC_HOST_DRIVER_MODULE_H
