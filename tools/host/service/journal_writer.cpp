#include "service/journal_writer.h"

#include <sys/stat.h>
#include <unistd.h>

#include <QtCore/QByteArrayList>
#include <cerrno>
#include <utility>

#include "codes/function_codes.h"
#include "service/systemd_library.h"

namespace host {
namespace {

bool DecimalNumber(const QByteArray& text, quint64* number) {
  if (text.isEmpty()) return false;
  for (const char digit : text) {
    if (digit < '0' || digit > '9') return false;  // no sign, no space, no hexadecimal
  }
  bool ok = false;
  *number = text.toULongLong(&ok, 10);
  return ok;
}

// sd_journal_sendv, where the journal's socket is: where it is missing (a container that
// forwards the journal's stream alone), libsystemd drops an entry and says it was sent, so that
// the lines would be lost. They go to the stream then, marked. systemd holds the socket while
// journald restarts: once there, it stays. libsystemd is loaded with the first entry. The
// entry's fields are ours alone: no CODE_FILE, CODE_LINE, CODE_FUNC of this file.
JournalWriter::SendEntry ToTheJournal() {
  if (access("/run/systemd/journal/socket", F_OK) != 0) {
    return [](const struct iovec*, int) { return -ENOENT; };
  }
  return [](const struct iovec* fields, int count) {
    const SystemdFunctions* systemd = SystemdLibrary();
    return systemd != nullptr ? systemd->journalSendv(fields, count) : -ENOSYS;
  };
}

}  // namespace

bool JournalStreamNames(const QByteArray& journalStream, quint64 device, quint64 inode) {
  const qsizetype colon = journalStream.indexOf(':');
  if (colon < 0) return false;
  quint64 namedDevice = 0;
  quint64 namedInode = 0;
  return DecimalNumber(journalStream.left(colon), &namedDevice) &&
         DecimalNumber(journalStream.mid(colon + 1), &namedInode) && namedDevice == device &&
         namedInode == inode;
}

bool JournalListensOn(int fd) {
  const QByteArray journalStream = qgetenv("JOURNAL_STREAM");
  if (journalStream.isEmpty()) return false;
  struct stat file {};
  if (fstat(fd, &file) != 0) return false;
  return JournalStreamNames(journalStream, static_cast<quint64>(file.st_dev),
                            static_cast<quint64>(file.st_ino));
}

JournalWriter::JournalWriter() : send(ToTheJournal()) {}

JournalWriter::JournalWriter(SendEntry sendWith) : send(std::move(sendWith)) {}

bool JournalWriter::Write(const LogLine& line) {
  QByteArrayList fields;
  fields << "MESSAGE=" + line.message.toUtf8();  // newlines and all: one entry
  fields << "PRIORITY=" + QByteArray::number(line.priority);
  fields << QByteArrayLiteral("SYSLOG_IDENTIFIER=frenic-poll");
  if (line.station > 0) fields << "STATION=" + QByteArray::number(line.station);
  if (line.area >= 0) fields << "CODE=" + CodeName(line.area, line.number).toUtf8();
  if (line.nak > 0) fields << "NAK=" + QByteArray::number(line.nak);
  if (line.writeId != 0) fields << "WRITE_ID=" + QByteArray::number(line.writeId);
  struct iovec vectors[7];
  int count = 0;
  for (QByteArray& field : fields) {
    vectors[count].iov_base = field.data();
    vectors[count].iov_len = static_cast<size_t>(field.size());
    ++count;
  }
  return send(vectors, count) >= 0;
}

}  // namespace host
