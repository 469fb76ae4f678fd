// The control socket's framing: one request a line, of at most a bound of bytes. A longer line is
// told once and skipped to its end, and the lines after it are read as ever: a peer that sent one
// request too long keeps its connection.
#ifndef FRENIC_HOST_CONTROL_LINE_FRAMER_H
#define FRENIC_HOST_CONTROL_LINE_FRAMER_H

#include <QtCore/QByteArray>
#include <QtCore/QtGlobal>
#include <cstring>
#include <functional>

namespace host {

class LineFramer {
 public:
  explicit LineFramer(qsizetype lineLimit) : limit(lineLimit) {}

  // The bytes as they came; `line` is called with each whole line (without its "\n" or "\r\n"),
  // `tooLong` once for each line over the bound.
  void Feed(const char* bytes, qsizetype size, const std::function<void(const QByteArray&)>& line,
            const std::function<void()>& tooLong) {
    qsizetype start = 0;
    while (start < size) {
      const char* newline =
          static_cast<const char*>(memchr(bytes + start, '\n', static_cast<size_t>(size - start)));
      const qsizetype end = newline != nullptr ? newline - bytes : size;
      if (!skipping) {
        pending.append(bytes + start, end - start);
        if (pending.endsWith('\r') && newline != nullptr) pending.chop(1);
        if (pending.size() > limit) {
          pending.clear();
          skipping = true;
          tooLong();
        }
      }
      if (newline == nullptr) return;
      if (!skipping) {
        const QByteArray whole = pending;
        pending.clear();
        line(whole);
      }
      skipping = false;
      start = end + 1;
    }
  }
  // Bytes of a line not ended yet.
  qsizetype Pending() const { return pending.size(); }

 private:
  const qsizetype limit;
  QByteArray pending;     // the line so far
  bool skipping = false;  // in a line over the bound: its bytes are dropped until its end
};

}  // namespace host

#endif  // FRENIC_HOST_CONTROL_LINE_FRAMER_H
