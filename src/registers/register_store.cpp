#include "registers/register_store.h"

#include "base/hot_path.h"

namespace registers {

qint16 RegisterStore::Word(qint32 area, qint32 address) const { return words[area][address]; }

void RegisterStore::WriteWords(qint32 area, qint32 address, qint32 count, const QByteArray& data) {
  const qint64 pairs = qMin<qint64>(count, data.size() / 2);
  for (qint64 k = 0; k < pairs; ++k) {
    const quint8 low = static_cast<quint8>(data.at(2 * k));
    const quint8 high = static_cast<quint8>(data.at(2 * k + 1));
    Store(area, static_cast<qint64>(address) + k, static_cast<quint16>(low | (high << 8)));
  }
}

FRENIC_HOT void RegisterStore::ReadWords(qint32 area, qint32 address, qint32 count,
                                         QByteArray& out) const {
  if (area < 0 || area >= kAreaCount || address < 0 || address >= kAreaWords) return;
  const qint32 available = qMin(count, kAreaWords - address);  // never past the area
  if (available <= 0) return;
  if (out.size() < 2 * available) out.resize(2 * available);
  char* bytes = out.data();
  for (qint32 j = 0; j < available; ++j) {
    const quint16 word = static_cast<quint16>(words[area][address + j]);
    bytes[2 * j] = static_cast<char>(word & 0xFF);
    bytes[2 * j + 1] = static_cast<char>(word >> 8);
  }
}

}  // namespace registers
