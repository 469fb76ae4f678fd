/*
 * Mounts a size-limited tmpfs over a temporary folder, fills it through one file and frees it by
 * removing that file. A constructor that cannot mount leaves the reason in whyNot. Check Mounted()
 * before Fill(), which would otherwise write to the file system the folder itself is on.
 */
#include "small_disk.h"

#include <errno.h>
#include <fcntl.h>
#include <sys/mount.h>
#include <unistd.h>

#include <QtCore/QFile>
#include <cstring>

namespace host {
namespace {

constexpr char kFiller[] = "filler";

}  // namespace

SmallDisk::SmallDisk(int kib) {
  if (!directory.isValid()) {
    whyNot = QStringLiteral("no temporary folder");
    return;
  }
  const QByteArray options = "size=" + QByteArray::number(kib) + 'k';
  if (::mount("tmpfs", QFile::encodeName(directory.path()).constData(), "tmpfs", 0,
              options.constData()) != 0) {
    whyNot = QStringLiteral("a tmpfs cannot be mounted here (%1)")
                 .arg(QString::fromLocal8Bit(std::strerror(errno)));
    return;
  }
  mounted = true;
}

SmallDisk::~SmallDisk() {
  // A lazy unmount goes through even while a file in it is still open. It runs before the
  // directory member is destroyed, so the folder is no longer a mount point when it is removed.
  if (mounted) ::umount2(QFile::encodeName(directory.path()).constData(), MNT_DETACH);
}

QString SmallDisk::FilePath(const char* name) const {
  return directory.filePath(QLatin1String(name));
}

bool SmallDisk::Fill() {
  const int filler = ::open(QFile::encodeName(FilePath(kFiller)).constData(),
                            O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
  if (filler < 0) return false;
  const QByteArray block(512, 'x');
  qint64 taken = 0;
  // Block by block, then byte by byte: the last page is full too.
  for (qsizetype size : {static_cast<qsizetype>(block.size()), qsizetype{1}}) {
    while (true) {
      const ssize_t done = ::write(filler, block.constData(), static_cast<size_t>(size));
      // A full disk ends this pass, not the fill: the one-byte pass still follows.
      if (done <= 0) break;
      taken += done;
    }
  }
  ::close(filler);
  return taken > 0;
}

void SmallDisk::Free() { QFile::remove(FilePath(kFiller)); }

}  // namespace host
