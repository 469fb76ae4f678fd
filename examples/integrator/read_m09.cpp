// read_m09: what a host runtime does with the FRENIC5000G11S / FRENIC5000P11S driver, in one file.
// It loads the installed module with QLibrary, resolves the entry points from the header's list,
// opens the serial line, and reads M09 (output frequency, 0.01 Hz) a few times:
//
//   read_m09 PORT [STATION [READS]]      e.g.  read_m09 /dev/ttyUSB0 1 3
//
// The host owns the line and the timing; the driver makes each request frame and judges each
// reply. Exit status: 0 when every read ended well, 1 when one was given up, 2 for bad usage or
// when the module or the port cannot be had.
#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <termios.h>
#include <unistd.h>

#include <QtCore/QByteArray>
#include <QtCore/QElapsedTimer>
#include <QtCore/QLibrary>
#include <QtCore/QList>
#include <QtCore/QString>
#include <QtCore/QThread>
#include <cstdio>
#include <cstdlib>

#include "frenic_driver.h"
#include "frenic_driver_version.h"

static_assert(QT_VERSION_MAJOR == FRENIC_DRIVER_QT_MAJOR, "build the host with the module's Qt");

namespace {

// One member per entry point, filled by name from the module: driver.DataCom and so on.
struct Driver {
#define DRIVER_MEMBER(result, name, parameters) frenic::name##Fn name = nullptr;
  FRENIC_ENTRY_POINTS(DRIVER_MEMBER)
#undef DRIVER_MEMBER
};

bool Resolve(QLibrary& library, Driver* driver) {
  bool all = true;
#define DRIVER_RESOLVE(result, name, parameters)                             \
  driver->name = reinterpret_cast<frenic::name##Fn>(library.resolve(#name)); \
  if (driver->name == nullptr) {                                             \
    std::fprintf(stderr, "read_m09: the module lacks %s\n", #name);          \
    all = false;                                                             \
  }
  FRENIC_ENTRY_POINTS(DRIVER_RESOLVE)
#undef DRIVER_RESOLVE
  return all;
}

// The inverters' factory line: 9600 bit/s, 8 data bits, even parity, 1 stop bit, raw bytes.
int OpenLine(const char* path) {
  const int fd = open(path, O_RDWR | O_NOCTTY | O_CLOEXEC);
  if (fd < 0) return -1;
  termios settings{};
  if (tcgetattr(fd, &settings) != 0) {
    close(fd);
    return -1;
  }
  cfmakeraw(&settings);
  settings.c_cflag |= CLOCAL | CREAD | PARENB;
  settings.c_cflag &= ~(PARODD | CSTOPB);
  cfsetispeed(&settings, B9600);
  cfsetospeed(&settings, B9600);
  if (tcsetattr(fd, TCSANOW, &settings) == 0) return fd;
  // A pseudo-terminal (frenic-sim's line) has no parity bit and refuses PARENB; it takes the
  // rest of the settings.
  settings.c_cflag &= ~PARENB;
  if (errno == EINVAL && tcsetattr(fd, TCSANOW, &settings) == 0) return fd;
  close(fd);
  return -1;
}

// Sends the request, then collects `length` reply bytes or stops at the time-out.
QByteArray Exchange(int fd, const QByteArray& request, int length, int timeoutMs) {
  tcflush(fd, TCIFLUSH);  // nothing left over from an earlier reply is taken for this one
  if (write(fd, request.constData(), static_cast<size_t>(request.size())) != request.size()) {
    return QByteArray();
  }
  QByteArray reply;
  QElapsedTimer clock;
  clock.start();
  while (reply.size() < length) {
    const int remainingMs = timeoutMs - static_cast<int>(clock.elapsed());
    pollfd ready{fd, POLLIN, 0};
    if (remainingMs <= 0 || poll(&ready, 1, remainingMs) < 0) break;
    if (!(ready.revents & POLLIN)) continue;
    char bytes[64];
    const ssize_t count =
        read(fd, bytes, static_cast<size_t>(qMin<int>(64, length - reply.size())));
    if (count > 0) reply.append(bytes, static_cast<int>(count));
  }
  return reply;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2 || argc > 4) {
    std::fprintf(stderr, "usage: read_m09 PORT [STATION [READS]]\n");
    return 2;
  }
  const qint32 station = argc > 2 ? std::atoi(argv[2]) : 1;
  const int reads = argc > 3 ? std::atoi(argv[3]) : 3;
  std::printf("driver %s (Qt %d), module %s\n", FRENIC_DRIVER_VERSION, FRENIC_DRIVER_QT_MAJOR,
              FRENIC_DRIVER_MODULE);

  QLibrary library(QStringLiteral(FRENIC_DRIVER_MODULE));
  Driver driver;
  if (!library.load()) {
    std::fprintf(stderr, "read_m09: %s\n", qPrintable(library.errorString()));
    return 2;
  }
  if (!Resolve(library, &driver)) return 2;
  const int fd = OpenLine(argv[1]);
  if (fd < 0) {
    std::perror(argv[1]);
    return 2;
  }

  // The settings record: kept alive, and given to the driver once, for as long as it is used.
  ComInfo info{};
  info.defaultStation = station;
  info.retryLimit = 2;  // a failed reply is asked again twice before the read is given up
  info.mode = 0;        // the inverters' 16-byte ASCII frames
  driver.SetComInfo(&info);

  // The read list: M09 (area 8, the M group; function code 9), one word.
  HostVar m09{};
  m09.area = 8;
  m09.addressText = QStringLiteral("9");
  m09.label = QStringLiteral("M09");
  m09.wordCount = 1;
  QList<HostVar*> readList{&m09};
  driver.ReCreatReadVarList(&readList);

  int exitStatus = 0;
  for (int done = 0; done < reads;) {
    ComFrame* frame = driver.ComCommunication();
    if (frame == nullptr) {  // nothing to send now
      QThread::msleep(10);
      continue;
    }
    // The frame is the driver's and valid until DataCom: send it and wait for its reply.
    const QByteArray request = frame->frame.left(frame->frameLength);
    QByteArray reply = Exchange(fd, request, frame->replyLength, /*timeoutMs=*/500);
    const VarInfo* result = driver.DataCom(&reply, reply.size());
    const qint32 status = result != nullptr ? result->status : -1;
    if (frenic::IsGoodStatus(status)) {  // its value is in the driver's local image
      QByteArray word(2, '\0');          // one word: low byte, then high byte
      driver.GetRegisterData(m09.label, m09.area, m09.addressText, station, &word, 1);
      const qint16 value = static_cast<qint16>(static_cast<quint8>(word.at(0)) |
                                               static_cast<quint8>(word.at(1)) << 8);
      std::printf("M09 output frequency: %.2f Hz\n", value / 100.0);
      ++done;
    } else if (status != frenic::kStatusRepeating) {  // given up after the retries
      std::printf("M09: no good reply from station %d (status %d)\n", station, status);
      exitStatus = 1;
      ++done;
    }
    QThread::msleep(10);  // the inverter wants at least 10 ms between a reply and a request
  }

  driver.SetComInfo(nullptr);  // the record is not the driver's to touch any more
  close(fd);
  library.unload();
  return exitStatus;
}
