// The host's ComInfo words are read and written by the communication thread and by host
// threads (the read-list rebuild clears cycleDone); every access of the driver is atomic.
#ifndef FRENIC_BASE_COM_INFO_ACCESS_H
#define FRENIC_BASE_COM_INFO_ACCESS_H

#include <QtCore/QtGlobal>

#include <atomic>

namespace base {

inline qint32 Load(qint32& word) {
  return std::atomic_ref<qint32>(word).load(std::memory_order_relaxed);
}

inline void Store(qint32& word, qint32 value) {
  std::atomic_ref<qint32>(word).store(value, std::memory_order_relaxed);
}

// Adds one and gives the new value; wraps like the host's own 32-bit counter would.
inline qint32 Increment(qint32& word) {
  return static_cast<qint32>(
      static_cast<quint32>(std::atomic_ref<qint32>(word).fetch_add(1, std::memory_order_relaxed)) +
      1u);
}

}  // namespace base

#endif  // FRENIC_BASE_COM_INFO_ACCESS_H
