// frenic-poll: the reference host program of the FRENIC5000G11S / FRENIC5000P11S driver.
// Everything but the process and its signals lives in frenic_host_core (host_main.h).
#include <signal.h>
#include <unistd.h>

#include <QtCore/QCoreApplication>
#include <QtCore/QTextStream>
#include <atomic>
#include <cstdio>

#include "app/host_main.h"
#include "output/poll_report.h"

namespace {

std::atomic<int> interrupts{0};
static_assert(std::atomic<int>::is_always_lock_free, "the signal handler only counts");

// First Ctrl-C or SIGTERM: stop after the final writes; second: stop at once.
void OnStopSignal(int) { interrupts.fetch_add(1); }

void OnWindowChanged(int) { host::NoteWindowChanged(); }

// SIGHUP: the configuration file is read again.
void OnReload(int) { host::NoteReloadAsked(); }

void HandleStopSignals() {
  struct sigaction action {};
  action.sa_handler = OnStopSignal;
  sigemptyset(&action.sa_mask);
  sigaction(SIGINT, &action, nullptr);
  sigaction(SIGTERM, &action, nullptr);
  struct sigaction resize {};
  resize.sa_handler = OnWindowChanged;
  sigemptyset(&resize.sa_mask);
  resize.sa_flags = SA_RESTART;
  sigaction(SIGWINCH, &resize, nullptr);
  struct sigaction reload {};
  reload.sa_handler = OnReload;
  sigemptyset(&reload.sa_mask);
  reload.sa_flags = SA_RESTART;
  sigaction(SIGHUP, &reload, nullptr);
}

}  // namespace

int main(int argc, char** argv) {
  QCoreApplication application(argc, argv);
  HandleStopSignals();
  QTextStream out(stdout);
  QTextStream err(stderr);
  return host::RunHost(QCoreApplication::arguments().mid(1), QCoreApplication::applicationDirPath(),
                       out, err, isatty(fileno(stdout)) == 1, interrupts);
}
