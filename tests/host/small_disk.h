// A disk that runs full: a tmpfs of a few KiB mounted for one test, which a filler file fills and
// its removal frees. Mounting needs root (as CI runs); a test skips where it is not permitted.
#ifndef FRENIC_TESTS_HOST_SMALL_DISK_H
#define FRENIC_TESTS_HOST_SMALL_DISK_H

#include <QtCore/QString>
#include <QtCore/QTemporaryDir>

namespace host {

class SmallDisk {
 public:
  explicit SmallDisk(int kib = 64);
  ~SmallDisk();
  SmallDisk(const SmallDisk&) = delete;
  SmallDisk& operator=(const SmallDisk&) = delete;

  bool Mounted() const { return mounted; }
  const QString& WhyNot() const { return whyNot; }  // when it is not mounted
  QString FilePath(const char* name) const;
  // Writes the filler until the disk takes no more; false when it took nothing.
  bool Fill();
  // Removes the filler: the room it took is free again.
  void Free();

 private:
  QTemporaryDir directory;
  bool mounted = false;
  QString whyNot;
};

}  // namespace host

#endif  // FRENIC_TESTS_HOST_SMALL_DISK_H
