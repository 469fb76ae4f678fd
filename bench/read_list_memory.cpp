// The heap the read list holds per entry, and the most heap its rebuild takes on the way, counted
// by the heap itself: every allocation of this program goes through the counting functions at
// the end of this file, which count the bytes the C library's allocator gives
// (malloc_usable_size).
//
//   read_list_memory [--sizes=1,1000,9000]
//
// For each size one line on standard output, fields separated by single spaces:
//   read_list_memory entries=9000 held_bytes=1081600 held_per_entry=120.18 rebuild_peak_bytes=1228768 rebuild_peak_per_entry=136.53 replace_peak_bytes=1224032
//     held_bytes       what the read list holds after its rebuild and a round of requests
//     rebuild_peak_bytes  the most heap in use during the rebuild of an empty list, above what was
//                      in use before it (the list it leaves included)
//     replace_peak_bytes  the same for a rebuild that replaces a list of the same length
//     *_per_entry      the figure before it divided by the entries
// Errors go to standard error; the exit status is 0 when every figure was measured, 1 when a
// reply was refused, 2 for bad arguments.
#include <malloc.h>

#include <QtCore/QByteArray>
#include <QtCore/QString>
#include <QtCore/QStringList>

#include <atomic>
#include <cstdio>
#include <string>
#include <vector>

#include "read_list_rig.h"

namespace {

std::atomic<qint64> liveBytes{0};
std::atomic<qint64> peakBytes{0};

void Count(qint64 change) {
  const qint64 now = liveBytes.fetch_add(change) + change;
  qint64 peak = peakBytes.load();
  while (now > peak && !peakBytes.compare_exchange_weak(peak, now)) {
  }
}

// The heap in use now, and the peak counted from now on.
qint64 StartPeak() {
  const qint64 now = liveBytes.load();
  peakBytes.store(now);
  return now;
}

bool ParseArguments(int argc, char** argv, std::vector<qint32>& sizes) {
  for (int i = 1; i < argc; ++i) {
    const QString argument = QString::fromLocal8Bit(argv[i]);
    if (!argument.startsWith(QLatin1String("--sizes="))) {
      std::fprintf(stderr, "usage: read_list_memory [--sizes=1,1000,9000]\n");
      return false;
    }
    if (!bench::ParseSizes(argument.mid(8), "read_list_memory", sizes)) return false;
  }
  return !sizes.empty();
}

bool MeasureOne(qint32 entries) {
  bench::Rig rig(/*mode=*/0);
  FRENIC5000G11S_P11S& driver = *rig.driver;
  bench::HostList hostList(entries);

  const qint64 beforeRebuild = StartPeak();
  driver.ReCreatReadVarList(&hostList.list);
  const qint64 rebuildPeak = peakBytes.load() - beforeRebuild;

  // A round of requests, its replies made first and left out of the count.
  const qint64 beforeReplies = liveBytes.load();
  const std::vector<QByteArray> replies = bench::ReadReplies(driver);
  const qint64 replyBytes = liveBytes.load() - beforeReplies;
  for (const QByteArray& reply : replies) {
    if (driver.ComCommunication() == nullptr ||
        driver.DataCom(&reply, static_cast<qint32>(reply.size()))->status != 1) {
      std::fprintf(stderr, "read_list_memory: a prepared reply was refused\n");
      return false;
    }
  }
  // The request's frame and result record stay for the next request; they are the driver's, not
  // the list's, and small next to it.
  const qint64 held = liveBytes.load() - replyBytes - beforeRebuild;

  const qint64 beforeReplace = StartPeak();
  driver.ReCreatReadVarList(&hostList.list);
  const qint64 replacePeak = peakBytes.load() - beforeReplace;

  std::printf(
      "read_list_memory entries=%d held_bytes=%lld held_per_entry=%.2f rebuild_peak_bytes=%lld "
      "rebuild_peak_per_entry=%.2f replace_peak_bytes=%lld\n",
      static_cast<int>(replies.size()), static_cast<long long>(held),
      static_cast<double>(held) / entries, static_cast<long long>(rebuildPeak),
      static_cast<double>(rebuildPeak) / entries, static_cast<long long>(replacePeak));
  std::fflush(stdout);
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  std::vector<qint32> sizes{1, 1000, 9000};
  if (!ParseArguments(argc, argv, sizes)) return 2;
  bool allMeasured = true;
  for (qint32 entries : sizes) allMeasured = MeasureOne(entries) && allMeasured;
  return allMeasured ? 0 : 1;
}

// The counting heap: the C library's own allocator (its __libc_ entry points), with the bytes it
// gives counted in and out. This replaces malloc and its family for the whole program, as the C
// library allows.
extern "C" {
void* __libc_malloc(size_t size);
void* __libc_calloc(size_t count, size_t size);
void* __libc_realloc(void* block, size_t size);
void* __libc_memalign(size_t alignment, size_t size);
void __libc_free(void* block);

void* malloc(size_t size) {
  void* block = __libc_malloc(size);
  if (block != nullptr) Count(static_cast<qint64>(malloc_usable_size(block)));
  return block;
}

void* calloc(size_t count, size_t size) {
  void* block = __libc_calloc(count, size);
  if (block != nullptr) Count(static_cast<qint64>(malloc_usable_size(block)));
  return block;
}

void* realloc(void* block, size_t size) {
  const qint64 before = block != nullptr ? static_cast<qint64>(malloc_usable_size(block)) : 0;
  void* moved = __libc_realloc(block, size);
  if (moved != nullptr) {
    Count(static_cast<qint64>(malloc_usable_size(moved)) - before);
  } else if (size == 0) {
    Count(-before);  // a zero size frees the block
  }
  return moved;
}

void free(void* block) {
  if (block == nullptr) return;
  Count(-static_cast<qint64>(malloc_usable_size(block)));
  __libc_free(block);
}

void* memalign(size_t alignment, size_t size) {
  void* block = __libc_memalign(alignment, size);
  if (block != nullptr) Count(static_cast<qint64>(malloc_usable_size(block)));
  return block;
}

void* aligned_alloc(size_t alignment, size_t size) { return memalign(alignment, size); }

int posix_memalign(void** out, size_t alignment, size_t size) {
  void* block = memalign(alignment, size);
  if (block == nullptr) return 12;  // ENOMEM
  *out = block;
  return 0;
}
}  // extern "C"
