#include "serial_line.h"

#include <linux/serial.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>

#include <QtCore/QElapsedTimer>
#include <QtCore/QFileInfo>
#include <cerrno>
#include <cstring>

namespace host {
namespace {

constexpr int kWaitSliceMs = 20;     // longest single wait, so that `abandon` is heard
constexpr int kQuietEndMs = 50;      // a reply of unknown length ends after this much quiet
constexpr int kWriteLimitMs = 1000;  // a request that has not left the host by then is stuck

QSerialPort::DataBits DataBitsOf(int bits) {
  return bits == 7 ? QSerialPort::Data7 : QSerialPort::Data8;
}

QSerialPort::Parity ParityOf(char parity) {
  switch (parity) {
    case 'N':
      return QSerialPort::NoParity;
    case 'O':
      return QSerialPort::OddParity;
    default:
      return QSerialPort::EvenParity;
  }
}

QSerialPort::StopBits StopBitsOf(int bits) {
  return bits == 2 ? QSerialPort::TwoStop : QSerialPort::OneStop;
}

// Unix98 pseudo-terminal slaves: majors 136 to 143.
bool IsPseudoTerminalDevice(int handle) {
  struct stat status;
  if (fstat(handle, &status) != 0 || !S_ISCHR(status.st_mode)) return false;
  const unsigned int deviceMajor = major(status.st_rdev);
  return deviceMajor >= 136 && deviceMajor <= 143;
}

// The kernel's RS-485 mode: the driver enable follows RTS, high while sending.
bool EnableRs485(int handle, QString* reason) {
  serial_rs485 config;
  std::memset(&config, 0, sizeof config);
  if (ioctl(handle, TIOCGRS485, &config) < 0) {
    *reason = QString::fromLocal8Bit(std::strerror(errno));
    return false;
  }
  config.flags |= SER_RS485_ENABLED | SER_RS485_RTS_ON_SEND;
  config.flags &= ~static_cast<__u32>(SER_RS485_RTS_AFTER_SEND);
  if (ioctl(handle, TIOCSRS485, &config) < 0) {
    *reason = QString::fromLocal8Bit(std::strerror(errno));
    return false;
  }
  return true;
}

}  // namespace

int BitsPerCharacter(const LineSettings& settings) {
  return 1 + settings.dataBits + (settings.parity == 'N' ? 0 : 1) + settings.stopBits;
}

QString FramingText(const LineSettings& settings) {
  return QStringLiteral("%1%2%3")
      .arg(settings.dataBits)
      .arg(QLatin1Char(settings.parity))
      .arg(settings.stopBits);
}

SerialLine::SerialLine(LineSettings lineSettings) : settings(std::move(lineSettings)) {}

SerialLine::~SerialLine() { Close(); }

QString SerialLine::SystemError() const {
  // The error text of a vanished device tells little; that it has gone tells all.
  if (!QFileInfo::exists(settings.path)) return QStringLiteral("the device is gone");
  return port.errorString();
}

bool SerialLine::Open(QString* error, QString* warning) {
  port.setPortName(settings.path);
  if (!port.open(QIODevice::ReadWrite)) {
    const QString reason = port.errorString();
    switch (port.error()) {
      case QSerialPort::DeviceNotFoundError:
        *error = QStringLiteral(
                     "the port %1 does not exist (%2): check the path, e.g. with "
                     "ls /dev/serial/by-id/ or ls /dev/ttyUSB*, and that the "
                     "adapter is plugged in")
                     .arg(settings.path, reason);
        break;
      case QSerialPort::PermissionError:
        *error = QStringLiteral(
                     "the port %1 cannot be opened (%2): it may be in use by another "
                     "program, or you may lack the right to it (join the group that "
                     "owns it, often dialout, and log in again)")
                     .arg(settings.path, reason);
        break;
      default:
        *error = QStringLiteral(
                     "the port %1 cannot be opened (%2): check that it is a serial "
                     "device")
                     .arg(settings.path, reason);
        break;
    }
    port.clearError();
    return false;
  }
  // A pseudo-terminal has no wire: it carries 8 bits and no parity whatever is asked, and
  // refuses the other settings. Only a real port must take them.
  pseudoTerminal = IsPseudoTerminalDevice(static_cast<int>(port.handle()));
  bool configured = port.setBaudRate(settings.baud);
  configured = (port.setDataBits(DataBitsOf(settings.dataBits)) || pseudoTerminal) && configured;
  configured = (port.setParity(ParityOf(settings.parity)) || pseudoTerminal) && configured;
  configured = port.setStopBits(StopBitsOf(settings.stopBits)) && configured;
  configured = port.setFlowControl(QSerialPort::NoFlowControl) && configured;
  if (!configured) {
    *error = QStringLiteral(
                 "the port %1 refuses %2 bit/s %3 (%4): give settings the adapter "
                 "can do")
                 .arg(settings.path)
                 .arg(settings.baud)
                 .arg(FramingText(settings), port.errorString());
    port.close();
    port.clearError();
    return false;
  }
  port.clearError();  // a refused setting of a pseudo-terminal leaves its error behind
  if (settings.rs485) {
    QString reason;
    if (!EnableRs485(static_cast<int>(port.handle()), &reason)) {
      *warning = QStringLiteral(
                     "the port %1 cannot do RS-485 direction control (%2): use an "
                     "adapter that switches direction by itself, or leave out "
                     "--rs485; polling goes on without it")
                     .arg(settings.path, reason);
    }
  }
  port.clear(QSerialPort::AllDirections);
  return true;
}

void SerialLine::Close() {
  if (port.isOpen()) port.close();
  port.clearError();
}

bool SerialLine::LineGone() const {
  // A pulled adapter or a hung-up line is a resource error; a read or write error on a device
  // node that has gone is one too.
  const QSerialPort::SerialPortError error = port.error();
  if (error == QSerialPort::ResourceError) return true;
  if (error == QSerialPort::ReadError || error == QSerialPort::WriteError) {
    return !QFileInfo::exists(settings.path);
  }
  return false;
}

Exchange SerialLine::Transact(const QByteArray& request, int replyLength, int timeoutMs,
                              bool stripEcho, const std::function<bool()>& abandon) {
  Exchange result;
  // Bytes that came late for an earlier request must not be taken for this reply.
  port.clear(QSerialPort::Input);
  port.readAll();

  QElapsedTimer clock;
  clock.start();
  // One write: an inverter may reset its receiver after a 20 ms gap between characters.
  if (port.write(request) != request.size()) {
    result.lineLost = LineGone();
    result.lineError = SystemError();
    return result;
  }
  port.flush();
  while (port.bytesToWrite() > 0 && clock.elapsed() < kWriteLimitMs) {
    port.waitForBytesWritten(kWaitSliceMs);
    if (LineGone()) {
      result.lineLost = true;
      result.lineError = SystemError();
      return result;
    }
  }

  // The time-out runs from the moment the request is on the wire, which takes its bits' time.
  const qint64 sendingMs =
      (static_cast<qint64>(request.size()) * BitsPerCharacter(settings) * 1000) / settings.baud;
  const qint64 deadline = clock.elapsed() + sendingMs + timeoutMs;
  const qint64 echoLength = stripEcho ? request.size() : 0;
  const qint64 wanted = replyLength < 0 ? -1 : echoLength + replyLength;

  QByteArray received;
  qint64 lastByteAt = -1;
  while (wanted < 0 || received.size() < wanted) {
    if (abandon && abandon()) {
      result.abandoned = true;
      break;
    }
    const qint64 now = clock.elapsed();
    if (now >= deadline) break;
    if (wanted < 0 && lastByteAt >= 0 && received.size() > echoLength &&
        now - lastByteAt >= kQuietEndMs) {
      break;
    }
    if (port.bytesAvailable() == 0) {
      port.waitForReadyRead(static_cast<int>(qMin<qint64>(deadline - now, kWaitSliceMs)));
    }
    const QByteArray piece = wanted < 0 ? port.readAll() : port.read(wanted - received.size());
    if (!piece.isEmpty()) {
      received += piece;
      lastByteAt = clock.elapsed();
    }
    if (LineGone()) {
      result.lineLost = true;
      result.lineError = SystemError();
      break;
    }
  }
  result.roundTripUs = clock.nsecsElapsed() / 1000;
  if (lastByteAt >= 0 && (wanted < 0 || received.size() >= wanted)) {
    result.complete = true;
  }

  if (stripEcho) {
    result.echo = received.left(echoLength);
    result.echoMatched = result.echo == request;
    received.remove(0, qMin<qint64>(echoLength, received.size()));
  }
  result.reply = received;
  return result;
}

}  // namespace host
