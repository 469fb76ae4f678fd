/*
 * Reads one word unchecked and writes byte runs through Store, whose bounds check drops places
 * outside the area.
 */
#include "registers/register_store.h"

namespace registers {

qint16 RegisterStore::Word(qint32 area, qint32 address) const { return words[area][address]; }

void RegisterStore::WriteWords(qint32 area, qint32 address, qint32 count, const QByteArray& data) {
  const qint64 pairs = qMin<qint64>(count, data.size() / 2);
  for (qint64 k = 0; k < pairs; ++k) {
    const quint8 low = static_cast<quint8>(data.at(2 * k));
    const quint8 high = static_cast<quint8>(data.at(2 * k + 1));
    // Widened before the addition, so a large address cannot overflow qint32.
    Store(area, static_cast<qint64>(address) + k, static_cast<quint16>(low | (high << 8)));
  }
}

}  // namespace registers
