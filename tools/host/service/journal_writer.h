// frenic-poll's lines as entries of systemd's journal, in its native protocol, with the fields a
// plant filters by:
//
//   MESSAGE=M11 given up: status 41 no reply (cyclic read); no reply
//   PRIORITY=6                      syslog's: 3 an error, 4 a warning, 6 the rest
//   SYSLOG_IDENTIFIER=frenic-poll
//   STATION=3                       the station it is about, when there is one
//   CODE=M11                        the code it is about, as the host names it
//   NAK=74                          the inverter's error code, when it answered NAK
//   WRITE_ID=12                     a write asked for from outside: the asker's number for it
//
// so that `journalctl -u frenic-poll@line1 STATION=3` shows one station's lines. A field that
// does not apply is left out; a message of several lines (the summary) is one entry. Used only
// where the journal listens on the stream the line would go to (JournalListensOn): elsewhere
// the streams carry the text as they always have. libsystemd is used here and in
// service_notifier.* alone, through systemd_library.h, and loaded with the first entry.
#ifndef FRENIC_HOST_SERVICE_JOURNAL_WRITER_H
#define FRENIC_HOST_SERVICE_JOURNAL_WRITER_H

#include <sys/uio.h>

#include <QtCore/QByteArray>
#include <QtCore/QtGlobal>
#include <functional>

#include "cycle/log_output.h"

namespace host {

// Whether the journal reads `fd`: the JOURNAL_STREAM the service manager set ("device:inode",
// both decimal) names the file `fd` is open on. A JOURNAL_STREAM inherited by a program whose
// output went elsewhere (a shell started from a service, a redirection) names another file.
bool JournalListensOn(int fd);
// The same, of a JOURNAL_STREAM's value and the file's device and inode; false for a value
// that is not two decimal numbers joined by a colon.
bool JournalStreamNames(const QByteArray& journalStream, quint64 device, quint64 inode);

class JournalWriter : public LogOutput {
 public:
  // How an entry is sent: sd_journal_sendv's form, its result negative on failure.
  using SendEntry = std::function<int(const struct iovec* fields, int count)>;

  // To the journal, with sd_journal_sendv; every entry refused where the journal's socket
  // (/run/systemd/journal/socket) is missing when it is made.
  JournalWriter();
  explicit JournalWriter(SendEntry send);

  // False when the journal did not take the entry (its socket is not there, or refused it).
  bool Write(const LogLine& line) override;

 private:
  const SendEntry send;
};

}  // namespace host

#endif  // FRENIC_HOST_SERVICE_JOURNAL_WRITER_H
