/*
 * Answers line-based requests over a Unix socket, on a thread apart from the poller's. Start takes
 * over the path and runs Serve, which accepts peers and moves their bytes. Requests go through
 * each peer's framer into the desk; the poller collects them with TakeWrites and TakeReads and
 * hands results back through Emit and Tick. Answers pass through Send into the outbox, and Wake
 * brings Serve out of poll to fetch them. The atomics toTake and statusAsked mirror the desk, so
 * that an idle turn of the poller takes no lock.
 */
#include "control/control_server.h"

#include <errno.h>
#include <grp.h>
#include <poll.h>
#include <pwd.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <QtCore/QDir>
#include <QtCore/QFile>
#include <cstring>
#include <vector>

#include "control/control_answers.h"
#include "control/line_framer.h"

namespace host {
namespace {

QString SystemText(int error) { return QString::fromLocal8Bit(std::strerror(error)); }

// The user name of `uid`, or "uid N" where it has none.
QString UserName(uid_t uid) {
  std::vector<char> buffer(16384);
  passwd entry{};
  passwd* found = nullptr;
  // A uid without an entry also returns 0, with `found` left null, so both are tested. pw_name
  // points into `buffer`, so the name is copied out before the buffer goes.
  if (getpwuid_r(uid, &entry, buffer.data(), buffer.size(), &found) == 0 && found != nullptr &&
      found->pw_name != nullptr) {
    return QString::fromLocal8Bit(found->pw_name);
  }
  return QStringLiteral("uid %1").arg(uid);
}

// The groups of `user` beside `gid`, as the system lists them; empty where it cannot tell.
QList<gid_t> GroupsOf(const QString& user, gid_t gid) {
  const QByteArray name = user.toLocal8Bit();
  int count = 64;
  std::vector<gid_t> groups(static_cast<size_t>(count));
  // When the list is too short the call fails and sets `count` to the size needed: a user in 70
  // groups fails at 64, the list grows to 70 and the second call fills it. The 65536 bound keeps
  // an odd count from becoming a huge allocation.
  if (getgrouplist(name.constData(), gid, groups.data(), &count) < 0) {
    if (count <= 0 || count > 65536) return {};
    groups.resize(static_cast<size_t>(count));
    if (getgrouplist(name.constData(), gid, groups.data(), &count) < 0) return {};
  }
  QList<gid_t> listed;
  for (int i = 0; i < count; ++i) listed.append(groups[static_cast<size_t>(i)]);
  return listed;
}

bool FillAddress(const QString& path, sockaddr_un* address, QString* error) {
  const QByteArray bytes = QFile::encodeName(path);
  std::memset(address, 0, sizeof(*address));
  address->sun_family = AF_UNIX;
  // The test is >= because sun_path must keep one zero byte at its end: the memset puts it there,
  // and Start passes sun_path to lstat and unlink as a C string. With the 108 bytes Linux gives,
  // 107 are left for the path.
  if (bytes.isEmpty() || bytes.size() >= static_cast<qsizetype>(sizeof(address->sun_path))) {
    *error = QStringLiteral("--control %1: a socket's path has 1 to %2 bytes")
                 .arg(path)
                 .arg(sizeof(address->sun_path) - 1);
    return false;
  }
  std::memcpy(address->sun_path, bytes.constData(), static_cast<size_t>(bytes.size()));
  return true;
}

}  // namespace

// `groups` is searched as well as `gid` because SO_PEERCRED gives only the peer's one effective
// group: a user whose service group is a supplementary one would be turned away without it.
bool PeerMayAsk(uid_t uid, gid_t gid, const QList<gid_t>& groups, uid_t ownUid, gid_t ownGid) {
  return uid == 0 || uid == ownUid || gid == ownGid || groups.contains(ownGid);
}

// With nothing given, "/run/a:/run/b" yields "/run/a/control". A given path wins and is used
// unchanged.
QString ControlSocketPath(const QString& given, const QString& runtimeDirectory) {
  if (!given.isEmpty()) return given;
  if (runtimeDirectory.isEmpty()) return QString();
  // systemd may give several directories, separated by colons: the first is the unit's own.
  return QDir(runtimeDirectory.section(QLatin1Char(':'), 0, 0)).filePath(QStringLiteral("control"));
}

// What the socket thread holds for one connection. Destroying a Peer does not close `fd`: Serve
// and Stop close it themselves before they erase the entry.
struct ControlServer::Peer {
  int fd = -1;
  ControlPeer who;
  LineFramer framer{kControlRequestLimit};
  QByteArray out;  // answer bytes for the socket
};

std::unique_ptr<ControlServer> ControlServer::Start(const ControlServerSetup& setup,
                                                    QString* error) {
  sockaddr_un address{};
  if (!FillAddress(setup.path, &address, error)) return nullptr;
  struct stat there {};
  if (lstat(address.sun_path, &there) == 0) {
    if (!S_ISSOCK(there.st_mode)) {
      *error = QStringLiteral(
                   "--control %1: there is a file there that is no socket: it is left "
                   "as it is; give another path, or remove it")
                   .arg(setup.path);
      return nullptr;
    }
    // A socket file: replaced only when nothing listens on it.
    const int probe = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    const int connected =
        probe < 0 ? -1
                  : connect(probe, reinterpret_cast<const sockaddr*>(&address), sizeof(address));
    const int connectError = errno;
    if (probe >= 0) close(probe);
    if (connected == 0) {
      *error = QStringLiteral(
                   "--control %1: a program listens on it already (another "
                   "frenic-poll for this line?): stop it, or give another path")
                   .arg(setup.path);
      return nullptr;
    }
    // ECONNREFUSED is the one answer that means a socket file with no listener. Another error,
    // such as EACCES, proves nothing about a listener, so the file is not removed.
    if (connectError != ECONNREFUSED) {
      *error = QStringLiteral(
                   "--control %1: the socket there cannot be asked (%2): it is left "
                   "as it is")
                   .arg(setup.path, SystemText(connectError));
      return nullptr;
    }
    // ENOENT counts as success: the file went by itself since the lstat, and the path is free,
    // which is all bind needs.
    if (unlink(address.sun_path) != 0 && errno != ENOENT) {
      *error = QStringLiteral("--control %1: the socket left there cannot be removed (%2)")
                   .arg(setup.path, SystemText(errno));
      return nullptr;
    }
  }
  const int listening = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
  if (listening < 0) {
    *error = QStringLiteral("--control %1: no socket (%2)").arg(setup.path, SystemText(errno));
    return nullptr;
  }
  // Made 0660: for the process's user and group alone. The umask is the process's, so it is
  // set around the bind only, at the start, before the line's threads run.
  const mode_t before = umask(0117);
  const int bound = bind(listening, reinterpret_cast<const sockaddr*>(&address), sizeof(address));
  const int bindError = errno;
  umask(before);
  // The lstat after the bind fills `there` with the new file's device and inode, which Stop later
  // compares. The error is kept before close and unlink can change errno, and the file is unlinked
  // only if this bind made it.
  if (bound != 0 || listen(listening, kControlPeerLimit) != 0 ||
      lstat(address.sun_path, &there) != 0) {
    const int failure = bound != 0 ? bindError : errno;
    close(listening);
    if (bound == 0) unlink(address.sun_path);
    *error = QStringLiteral(
                 "--control %1: cannot listen there (%2): its directory must be there "
                 "and writable")
                 .arg(setup.path, SystemText(failure));
    return nullptr;
  }
  const int wake = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
  if (wake < 0) {
    close(listening);
    unlink(address.sun_path);
    *error = QStringLiteral("--control %1: no eventfd (%2)").arg(setup.path, SystemText(errno));
    return nullptr;
  }
  std::unique_ptr<ControlServer> server(
      new ControlServer(setup, listening, wake, there.st_dev, there.st_ino));
  // The thread starts once the object is whole, so Serve sees every member built. The raw pointer
  // stays good because the destructor's Stop joins the thread before the members go.
  server->thread = std::thread([raw = server.get()] { raw->Serve(); });
  return server;
}

// Members are built in the order the class declares them, so `desk` comes before outLock and
// outbox. The callback given to it uses both and must not be called while the desk is being built.
ControlServer::ControlServer(const ControlServerSetup& setup, int listening, int wake, dev_t device,
                             ino_t inode)
    : path(setup.path),
      listenFd(listening),
      wakeFd(wake),
      socketDevice(device),
      socketInode(inode),
      desk(ControlDeskSetup{
          setup.stations, setup.port, static_cast<qint64>(getpid()), setup.jobs,
          [this](qint32 serial, const QByteArray& line) { Send(serial, line); }}) {}

ControlServer::~ControlServer() { Stop(); }

void ControlServer::Stop() {
  // The exchange lets one call through, so the destructor may follow an explicit Stop without
  // closing the descriptors twice. The flag is up before Wake, so the woken thread sees it.
  if (stopping.exchange(true)) return;
  Wake();
  // `peers` has no lock because it belongs to the socket thread; it may be touched here only after
  // the join.
  if (thread.joinable()) thread.join();
  for (auto& entry : peers) close(entry.second->fd);
  peers.clear();
  close(listenFd);
  close(wakeFd);
  // Removed only if it is still the file this server made: a later program's stays.
  const QByteArray name = QFile::encodeName(path);
  struct stat there {};
  if (lstat(name.constData(), &there) == 0 && there.st_dev == socketDevice &&
      there.st_ino == socketInode) {
    unlink(name.constData());
  }
}

// An eventfd adds up what is written, so several wakes before the next poll end in one read. The
// result may be ignored: a write is refused only when the counter is full, and then the descriptor
// is readable anyway.
void ControlServer::Wake() {
  const quint64 one = 1;
  [[maybe_unused]] const ssize_t written = write(wakeFd, &one, sizeof(one));
}

// May be called with deskLock held, so it must never take that lock itself. An answer for a peer
// no longer in peersKnown is dropped; otherwise outbox would get an entry that nothing erases.
void ControlServer::Send(qint32 serial, const QByteArray& line) {
  {
    std::lock_guard<std::mutex> hold(outLock);
    if (peersKnown.find(serial) == peersKnown.end()) return;  // it hung up
    QByteArray& waiting = outbox[serial];
    waiting += line;
    waiting += '\n';
  }
  Wake();
}

void ControlServer::Serve() {
  std::vector<pollfd> watched;
  std::vector<qint32> serials;
  while (!stopping.load()) {
    watched.clear();
    serials.clear();
    watched.push_back(pollfd{wakeFd, POLLIN, 0});
    watched.push_back(pollfd{listenFd, POLLIN, 0});
    // POLLOUT is asked for only while bytes wait: an idle socket is nearly always writable, and
    // poll would return at once, over and over.
    for (const auto& entry : peers) {
      const short events = static_cast<short>(POLLIN | (entry.second->out.isEmpty() ? 0 : POLLOUT));
      watched.push_back(pollfd{entry.second->fd, events, 0});
      serials.push_back(entry.first);
    }
    if (poll(watched.data(), watched.size(), -1) < 0) {
      if (errno == EINTR) continue;
      break;
    }
    if (stopping.load()) break;
    if ((watched[0].revents & POLLIN) != 0) {
      quint64 count = 0;
      [[maybe_unused]] const ssize_t read = ::read(wakeFd, &count, sizeof(count));
    }
    // What the other threads answered meanwhile, to each peer's bytes for the socket.
    std::vector<qint32> tooMuch;
    {
      std::lock_guard<std::mutex> hold(outLock);
      // Emptied entries stay in the map until their peer goes. The limit is tested after the bytes
      // are added, so a peer past it is dropped at the end of this same turn.
      for (auto& entry : outbox) {
        const auto peer = peers.find(entry.first);
        if (peer == peers.end() || entry.second.isEmpty()) continue;
        peer->second->out += entry.second;
        entry.second.clear();
        if (peer->second->out.size() > kControlOutLimit) tooMuch.push_back(entry.first);
      }
    }
    std::vector<qint32> gone(tooMuch);
    for (size_t i = 0; i < serials.size(); ++i) {
      const auto peer = peers.find(serials[i]);
      if (peer == peers.end()) continue;
      // Slots 0 and 1 are the eventfd and the listening socket, so serials[i] belongs to watched[i
      // + 2]: the first peer is in slot 2.
      const short events = watched[i + 2].revents;
      if ((events & POLLOUT) != 0 && !WriteTo(*peer->second)) {
        gone.push_back(serials[i]);
        continue;
      }
      if ((events & (POLLIN | POLLHUP | POLLERR)) != 0 && !ReadFrom(*peer->second)) {
        gone.push_back(serials[i]);
      }
    }
    // A peer with answers waiting is written to at once: most take them in one write.
    for (auto& entry : peers) {
      if (!entry.second->out.isEmpty() && !WriteTo(*entry.second)) gone.push_back(entry.first);
    }
    // A serial can be listed twice, for instance by both write passes, so one already erased is
    // passed over. Dropping peers waits until here because erasing inside the loop over `peers`
    // would break its iterator.
    for (qint32 serial : gone) {
      const auto peer = peers.find(serial);
      if (peer == peers.end()) continue;
      close(peer->second->fd);
      peers.erase(peer);
      {
        // deskLock is released before outLock is taken below. The flags are read afresh because
        // the peer that left may have been the one that set them.
        std::lock_guard<std::mutex> hold(deskLock);
        desk.Gone(serial);
        toTake.store(desk.HasToTake());
        statusAsked.store(desk.StatusAsked());
      }
      std::lock_guard<std::mutex> hold(outLock);
      outbox.erase(serial);
      peersKnown.erase(serial);
    }
    // Accepting comes last, so places freed in this turn count before the limit is applied.
    if ((watched[1].revents & POLLIN) != 0) Accept();
  }
}

void ControlServer::Accept() {
  while (true) {
    const int fd = accept4(listenFd, nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK);
    if (fd < 0) return;  // none waits (EAGAIN), or it went already
    ucred credentials{};
    socklen_t length = sizeof(credentials);
    // The credentials are those the kernel noted when the peer connected, not something the peer
    // sends.
    if (getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &credentials, &length) != 0 ||
        length != sizeof(credentials)) {
      close(fd);  // a peer that cannot be told is not served
      continue;
    }
    const QString user = UserName(credentials.uid);
    if (!PeerMayAsk(credentials.uid, credentials.gid, GroupsOf(user, credentials.gid), geteuid(),
                    getegid())) {
      const QByteArray refusal =
          ErrorAnswer(QByteArray(), QStringLiteral("%1 is neither this line's user nor in its "
                                                   "group: not served")
                                        .arg(user)) +
          '\n';
      [[maybe_unused]] const ssize_t written =
          send(fd, refusal.constData(), refusal.size(), MSG_NOSIGNAL);
      close(fd);
      continue;
    }
    // With 16 peers open the seventeenth is refused. The refusal gets one send that cannot block,
    // and its result does not matter, since the connection is closed either way.
    if (static_cast<int>(peers.size()) >= kControlPeerLimit) {
      const QByteArray refusal =
          ErrorAnswer(QByteArray(), QStringLiteral("busy: %1 connections are open, the most this "
                                                   "line serves; try again later")
                                        .arg(kControlPeerLimit)) +
          '\n';
      [[maybe_unused]] const ssize_t written =
          send(fd, refusal.constData(), refusal.size(), MSG_NOSIGNAL);
      close(fd);
      continue;
    }
    auto peer = std::make_unique<Peer>();
    peer->fd = fd;
    peer->who.serial = nextSerial++;
    peer->who.user = user;
    {
      std::lock_guard<std::mutex> hold(outLock);
      // The serial is made known to Send before the peer can be read from, so that even its first
      // answer finds it in peersKnown.
      peersKnown[peer->who.serial] = true;
    }
    peers[peer->who.serial] = std::move(peer);
  }
}

bool ControlServer::ReadFrom(Peer& peer) {
  char buffer[16384];
  while (true) {
    const ssize_t got = read(peer.fd, buffer, sizeof(buffer));
    if (got == 0) return false;  // it hung up
    // An empty socket or an interrupted read keeps the peer: poll reports again whatever is still
    // unread. Other errors let it go.
    if (got < 0) return errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR;
    // Taken anew for each chunk and not during the read, so the poller waits for the desk no
    // longer than one chunk of at most 16384 bytes takes.
    std::lock_guard<std::mutex> hold(deskLock);
    peer.framer.Feed(
        buffer, got, [&](const QByteArray& line) { desk.Request(peer.who, line); },
        [&] { desk.TooLong(peer.who); });
    toTake.store(desk.HasToTake());
    statusAsked.store(desk.StatusAsked());
  }
}

bool ControlServer::WriteTo(Peer& peer) {
  while (!peer.out.isEmpty()) {
    // MSG_NOSIGNAL turns a write to a closed peer into an EPIPE error; without it SIGPIPE could
    // end the whole process. What a short send leaves stays in `out`, and Serve then asks for
    // POLLOUT.
    const ssize_t sent = send(peer.fd, peer.out.constData(), peer.out.size(), MSG_NOSIGNAL);
    if (sent < 0) return errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR;
    peer.out.remove(0, sent);
  }
  return true;
}

void ControlServer::Emit(const Event& event) {
  switch (event.kind) {
    case EventKind::WriteDone:
    case EventKind::WriteFailed:
    case EventKind::OnceValue:
    case EventKind::OnceFailed:
      break;
    default:
      return;
  }
  // Events of other sources are turned away before the lock, so the line's own traffic does not
  // contend with the socket thread.
  if (event.source != RequestSource::Control) return;
  std::lock_guard<std::mutex> hold(deskLock);
  desk.Ended(event);
}

void ControlServer::Tick(qint64 nowMs, const LineState& line, const RunSummary& counts) {
  if (!statusAsked.load()) return;  // most turns: one load
  std::lock_guard<std::mutex> hold(deskLock);
  desk.AnswerStatus(nowMs, line, counts);
  statusAsked.store(desk.StatusAsked());
}

QList<OutsideWrite> ControlServer::TakeWrites() {
  if (!toTake.load()) return {};
  std::lock_guard<std::mutex> hold(deskLock);
  return desk.TakeWrites();  // the reads are taken next, and the flag cleared then
}

QList<OutsideRead> ControlServer::TakeReads() {
  if (!toTake.load()) return {};
  std::lock_guard<std::mutex> hold(deskLock);
  QList<OutsideRead> taken = desk.TakeReads();
  // Set from the desk and not simply to false: a request that arrived after TakeWrites must keep
  // the flag up, or it would lie unseen until another one came.
  toTake.store(desk.HasToTake());
  return taken;
}

}  // namespace host
