// What the end-to-end tests of frenic-poll share: the program run as a process with the module
// built here, its output read as it comes (JSON records with -f json), and the inverter
// simulator on a pseudo-terminal pair reached through a link, steered by its control commands.
#ifndef FRENIC_TESTS_HOST_HOST_PROCESS_H
#define FRENIC_TESTS_HOST_HOST_PROCESS_H

#include <gtest/gtest.h>

#include <QtCore/QByteArray>
#include <QtCore/QJsonObject>
#include <QtCore/QList>
#include <QtCore/QProcess>
#include <QtCore/QString>
#include <QtCore/QStringList>
#include <QtCore/QTemporaryDir>
#include <functional>
#include <memory>
#include <string>

#include "embedded_simulator.h"

namespace host {

// A loopback port nobody listens on now.
int FreeLoopbackPort();

// GET http://127.0.0.1:PORT/PATH; the body, or empty when nothing answers.
QByteArray HttpGet(int port, const QString& path);

// A child that ends with this test, even when the test itself is killed or aborts.
void EndsWithTheTest(QProcess* process);

// `frenic-poll --driver MODULE arguments...` as a process, ended when this goes; a later --driver
// in `arguments` wins. Each wait is bounded by `boundMs`.
class HostProcess {
 public:
  explicit HostProcess(
      const QStringList& arguments, int boundMs = 15000,
      const QProcessEnvironment& environment = QProcessEnvironment::systemEnvironment());
  ~HostProcess();
  HostProcess(const HostProcess&) = delete;
  HostProcess& operator=(const HostProcess&) = delete;

  bool Started() const { return started; }
  bool Running() const { return process.state() == QProcess::Running; }

  // Reads what it wrote so far, waiting up to `waitMs` for more (there is no event loop here:
  // this reads the pipes, and keeps them from filling).
  void Take(int waitMs = 0);
  // Waits, within the bound, until `holds` is true of the records so far.
  bool WaitFor(const std::function<bool(const QList<QJsonObject>&)>& holds);
  void Signal(int number);
  // Waits for the end, and returns the exit code (-1 when it did not end in time or crashed).
  int Finish();

  const QList<QJsonObject>& Records() const { return records; }
  QList<QJsonObject> Records(const char* event) const { return Filter(records, event); }
  int Count(const char* event) const { return static_cast<int>(Records(event).size()); }
  QJsonObject Summary() const;  // the last "summary" record
  QString Output() const { return QString::fromLocal8Bit(output); }
  QString Errors() const { return QString::fromLocal8Bit(errors); }

  static QList<QJsonObject> Filter(const QList<QJsonObject>& from, const char* event);

 private:
  const int boundMs;
  QProcess process;
  bool started = false;
  QByteArray output;
  qsizetype parsed = 0;  // how much of `output` has been read as records
  QByteArray errors;
  QList<QJsonObject> records;
};

// The simulated inverters on a pty reached through a link that stays put when the line comes
// back with a new path.
class SimulatorTest : public testing::Test {
 protected:
  // Starts the simulator with `options`, on the link.
  void StartSimulatorWith(frenic_sim::SimulatorOptions options);
  // A control command; its reply.
  std::string Control(const std::string& command);
  // The word the simulator holds for `code`, from "get": "M09=-3000 (0xF448)".
  int Image(const std::string& code);
  // The requests the simulator has taken in so far.
  int Requests();
  QStringList Port() const { return {QStringLiteral("-p"), link}; }
  QString FilePath(const char* name) const;

  QTemporaryDir directory;
  QString link;
  std::unique_ptr<frenic_sim::EmbeddedSimulator> simulator;
};

}  // namespace host

#endif  // FRENIC_TESTS_HOST_HOST_PROCESS_H
