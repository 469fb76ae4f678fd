// The far end of a pseudo-terminal pair, played by a test: it reads what the host sends and
// writes what the test wants the host to hear, with gaps, or closes the line.
#ifndef FRENIC_TESTS_HOST_PTY_PEER_H
#define FRENIC_TESTS_HOST_PTY_PEER_H

#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <termios.h>
#include <unistd.h>

#include <QtCore/QByteArray>
#include <QtCore/QString>
#include <chrono>
#include <thread>

namespace host {

class PtyPeer {
 public:
  PtyPeer() {
    char name[128] = {};
    if (openpty(&master, &slave, name, nullptr, nullptr) != 0) return;
    termios raw{};
    tcgetattr(slave, &raw);
    cfmakeraw(&raw);
    tcsetattr(slave, TCSANOW, &raw);
    tcsetattr(master, TCSANOW, &raw);
    path = QString::fromLocal8Bit(name);
  }
  ~PtyPeer() {
    CloseMaster();
    if (slave >= 0) close(slave);
  }
  PtyPeer(const PtyPeer&) = delete;
  PtyPeer& operator=(const PtyPeer&) = delete;

  bool Ok() const { return !path.isEmpty(); }
  QString Path() const { return path; }

  // Up to `count` bytes the host sent, waiting at most `timeoutMs` for them all.
  QByteArray Read(int count, int timeoutMs) {
    QByteArray bytes;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    while (bytes.size() < count && std::chrono::steady_clock::now() < deadline) {
      pollfd waiting{master, POLLIN, 0};
      if (poll(&waiting, 1, 10) <= 0) continue;
      char buffer[256];
      const ssize_t got = read(master, buffer, static_cast<size_t>(count - bytes.size()));
      if (got > 0) bytes.append(buffer, static_cast<int>(got));
    }
    return bytes;
  }

  void Write(const QByteArray& bytes) {
    qsizetype done = 0;
    while (done < bytes.size()) {
      const ssize_t put =
          write(master, bytes.constData() + done, static_cast<size_t>(bytes.size() - done));
      if (put <= 0) return;
      done += put;
    }
  }

  static void Pause(int ms) { std::this_thread::sleep_for(std::chrono::milliseconds(ms)); }

  // The line vanishes, as when an adapter is pulled: the slave's device node goes with it.
  void CloseMaster() {
    if (master >= 0) close(master);
    master = -1;
  }

 private:
  int master = -1;
  int slave = -1;  // kept open so that the line does not hang up between the host's opens
  QString path;
};

}  // namespace host

#endif  // FRENIC_TESTS_HOST_PTY_PEER_H
