// The local image of the inverter's values: nine areas of 1000 signed 16-bit words, area k
// for function-code group k (F E C P H A o S M), word n for function-code number n.
#ifndef FRENIC_REGISTERS_REGISTER_STORE_H
#define FRENIC_REGISTERS_REGISTER_STORE_H

#include <QtCore/QByteArray>
#include <QtCore/QtEndian>
#include <QtCore/QtGlobal>

#include <array>

namespace registers {

constexpr qint32 kAreaCount = 9;
constexpr qint32 kAreaWords = 1000;

// Not locked: the driver holds its register lock around every call.
class RegisterStore {
 public:
  // Word `address` of `area`, or nothing for a place outside the nine areas. Every read reply
  // stores through it, so it is defined here, where the callers inline it.
  void Store(qint32 area, qint64 address, quint16 word) {
    if (InArea(area, address)) words[area][address] = static_cast<qint16>(word);
  }
  qint16 Word(qint32 area, qint32 address) const;  // Requires: a place inside the areas.

  // Copies the whole byte pairs of `data` to the words from `address` on, at most `count`;
  // words outside the area and words without a whole pair are left out.
  void WriteWords(qint32 area, qint32 address, qint32 count, const QByteArray& data);

  // Puts `count` words from `address` on into `out` as little-endian pairs, only the words that
  // exist (none from an address past the area's end); `out` grows when shorter and keeps the
  // bytes it held past those written. A host reads a word or a few at a time, as often as it
  // polls, so it is defined here, where the caller inlines it; an `out` of the right size is
  // neither resized nor reallocated.
  void ReadWords(qint32 area, qint32 address, qint32 count, QByteArray& out) const {
    if (area < 0 || area >= kAreaCount || address < 0 || address >= kAreaWords) return;
    const qint32 available = qMin(count, kAreaWords - address);  // never past the area
    if (available <= 0) return;
    if (out.size() < 2 * available) out.resize(2 * available);
    char* bytes = out.data();
    const qint16* word = &words[area][address];
    for (qint32 j = 0; j < available; ++j) qToLittleEndian<qint16>(word[j], bytes + 2 * j);
  }

  static bool InArea(qint32 area, qint64 address) {
    return area >= 0 && area < kAreaCount && address >= 0 && address < kAreaWords;
  }

 private:
  std::array<std::array<qint16, kAreaWords>, kAreaCount> words{};
};

}  // namespace registers

#endif  // FRENIC_REGISTERS_REGISTER_STORE_H
