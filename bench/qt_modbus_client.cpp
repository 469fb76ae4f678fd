// The benchmark's third host: Qt Serial Bus's QModbusRtuSerialClient doing the libmodbus client's
// job, because it is what a Qt integrator would pick instead. Only bench/compare.sh builds it,
// against Debian's qt6-serialbus-dev; nothing else includes Qt Serial Bus.
//
//   qt_modbus_client PATH [--baud B] [--count N] [--pause-ms P]
//       reads one holding register of slave 1 N times from the libmodbus server on PATH,
//       pausing P ms (default 10) after each reply, and prints one line:
//       "requests=N good=G elapsed_s=S requests_per_s=R" (S from the first request to the last
//       reply), as bench/modbus_rtu_peer.c's client does.
//
// It is kept as small as a Qt program doing this can be: a QCoreApplication and its event loop,
// the next request sent from a QTimer started when the reply before it has finished. The client
// keeps Qt's defaults (its inter-frame delay, its three retries) but for the time-out, 500 ms as
// the libmodbus client's. The line is 8E1. Like the other peers it asks the kernel for a 1 us
// timer slack.
#include <QCoreApplication>
#include <QModbusDataUnit>
#include <QModbusReply>
#include <QModbusRtuSerialClient>
#include <QSerialPort>
#include <QTimer>
#include <QVariant>

#include <sys/prctl.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <functional>

namespace {

constexpr int kSlave = 1;

long long NowNs() {
  timespec now{};
  clock_gettime(CLOCK_MONOTONIC, &now);
  return static_cast<long long>(now.tv_sec) * 1000000000 + now.tv_nsec;
}

int Usage() {
  std::fprintf(stderr, "usage: qt_modbus_client PATH [--baud B] [--count N] [--pause-ms P]\n");
  return 2;
}

}  // namespace

int main(int argc, char** argv) {
  prctl(PR_SET_TIMERSLACK, 1000UL, 0, 0, 0);
  if (argc < 2 || argv[1][0] == '-') return Usage();
  const char* path = argv[1];
  int baud = 9600;
  long count = 1000;
  long pauseMs = 10;
  for (int i = 2; i < argc; ++i) {
    const bool hasValue = i + 1 < argc;
    if (std::strcmp(argv[i], "--baud") == 0 && hasValue) {
      baud = std::atoi(argv[++i]);
    } else if (std::strcmp(argv[i], "--count") == 0 && hasValue) {
      count = std::atol(argv[++i]);
    } else if (std::strcmp(argv[i], "--pause-ms") == 0 && hasValue) {
      pauseMs = std::atol(argv[++i]);
    } else {
      return Usage();
    }
  }
  if (baud <= 0 || count <= 0 || pauseMs < 0) return Usage();

  QCoreApplication app(argc, argv);
  QModbusRtuSerialClient client;
  client.setConnectionParameter(QModbusDevice::SerialPortNameParameter, QString::fromLocal8Bit(path));
  client.setConnectionParameter(QModbusDevice::SerialBaudRateParameter, baud);
  client.setConnectionParameter(QModbusDevice::SerialDataBitsParameter, QSerialPort::Data8);
  client.setConnectionParameter(QModbusDevice::SerialParityParameter, QSerialPort::EvenParity);
  client.setConnectionParameter(QModbusDevice::SerialStopBitsParameter, QSerialPort::OneStop);
  client.setTimeout(500);
  if (!client.connectDevice() || client.state() != QModbusDevice::ConnectedState) {
    std::fprintf(stderr, "qt_modbus_client: %s: %s\n", path, qPrintable(client.errorString()));
    return 1;
  }

  long sent = 0;
  long good = 0;
  long long started = 0;
  long long ended = 0;
  const QModbusDataUnit read(QModbusDataUnit::HoldingRegisters, 0, 1);
  std::function<void()> send;
  const auto done = [&] {
    ended = NowNs();
    app.quit();
  };
  send = [&] {
    if (sent == 0) started = NowNs();
    ++sent;
    QModbusReply* reply = client.sendReadRequest(read, kSlave);
    if (reply == nullptr) {
      std::fprintf(stderr, "qt_modbus_client: %s\n", qPrintable(client.errorString()));
      done();
      return;
    }
    QObject::connect(reply, &QModbusReply::finished, &app, [&, reply] {
      if (reply->error() == QModbusDevice::NoError && reply->result().valueCount() == 1) ++good;
      reply->deleteLater();
      if (sent == count) {
        done();
      } else {
        QTimer::singleShot(static_cast<int>(pauseMs), &app, send);
      }
    });
  };
  QTimer::singleShot(0, &app, send);
  app.exec();
  client.disconnectDevice();

  const double elapsed = static_cast<double>(ended - started) / 1e9;
  std::printf("requests=%ld good=%ld elapsed_s=%.6f requests_per_s=%.6f\n", sent, good, elapsed,
              elapsed > 0 ? static_cast<double>(sent) / elapsed : 0.0);
  return good == count ? 0 : 1;
}
