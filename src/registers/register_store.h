// The local image of the inverter's values: nine areas of 1000 signed 16-bit words, area k
// for function-code group k (F E C P H A o S M), word n for function-code number n.
#ifndef FRENIC_REGISTERS_REGISTER_STORE_H
#define FRENIC_REGISTERS_REGISTER_STORE_H

#include <QtCore/QByteArray>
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
  // bytes it held past those written.
  void ReadWords(qint32 area, qint32 address, qint32 count, QByteArray& out) const;

  static bool InArea(qint32 area, qint64 address) {
    return area >= 0 && area < kAreaCount && address >= 0 && address < kAreaWords;
  }

 private:
  std::array<std::array<qint16, kAreaWords>, kAreaCount> words{};
};

}  // namespace registers

#endif  // FRENIC_REGISTERS_REGISTER_STORE_H
