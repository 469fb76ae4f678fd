// libsystemd as the service's parts call it: opened with dlopen the first time one of them
// needs it, so that a run outside a service (a script that reads one code) neither loads it
// nor the libraries it brings. journal_writer.cpp and service_notifier.cpp call it through
// this table alone.
#ifndef FRENIC_HOST_SERVICE_SYSTEMD_LIBRARY_H
#define FRENIC_HOST_SERVICE_SYSTEMD_LIBRARY_H

#include <sys/uio.h>

#include <cstdint>

namespace host {

struct SystemdFunctions {
  int (*notify)(int unsetEnvironment, const char* state);                     // sd_notify
  int (*watchdogEnabled)(int unsetEnvironment, std::uint64_t* microseconds);  // sd_watchdog_enabled
  int (*journalSendv)(const struct iovec* fields, int count);                 // sd_journal_sendv
};

// The library's functions, loaded once on the first call; null where it cannot be loaded (then
// the journal takes no entry and the service manager hears nothing, as without its socket).
const SystemdFunctions* SystemdLibrary();

}  // namespace host

#endif  // FRENIC_HOST_SERVICE_SYSTEMD_LIBRARY_H
