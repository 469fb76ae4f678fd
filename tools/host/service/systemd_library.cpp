#include "service/systemd_library.h"

#include <dlfcn.h>

// The declarations, to hold the table's types to the library's; nothing here is linked to it.
#define SD_JOURNAL_SUPPRESS_LOCATION
#include <systemd/sd-daemon.h>
#include <systemd/sd-journal.h>

#include <mutex>
#include <type_traits>

#ifndef FRENIC_SYSTEMD_LIBRARY
#error "the build defines FRENIC_SYSTEMD_LIBRARY (libsystemd's shared-object name)"
#endif

namespace host {
namespace {

static_assert(std::is_same_v<decltype(SystemdFunctions::notify), decltype(&::sd_notify)>);
static_assert(
    std::is_same_v<decltype(SystemdFunctions::watchdogEnabled), decltype(&::sd_watchdog_enabled)>);
static_assert(
    std::is_same_v<decltype(SystemdFunctions::journalSendv), decltype(&::sd_journal_sendv)>);

template <typename Function>
bool Take(void* handle, const char* name, Function* function) {
  *function = reinterpret_cast<Function>(dlsym(handle, name));
  return *function != nullptr;
}

}  // namespace

const SystemdFunctions* SystemdLibrary() {
  static std::once_flag loaded;
  static SystemdFunctions functions{};
  static const SystemdFunctions* library = nullptr;
  std::call_once(loaded, [] {
    // Never closed: a library once loaded stays for the program's life.
    void* handle = dlopen(FRENIC_SYSTEMD_LIBRARY, RTLD_NOW | RTLD_LOCAL);
    if (handle != nullptr && Take(handle, "sd_notify", &functions.notify) &&
        Take(handle, "sd_watchdog_enabled", &functions.watchdogEnabled) &&
        Take(handle, "sd_journal_sendv", &functions.journalSendv)) {
      library = &functions;
    }
  });
  return library;
}

}  // namespace host
