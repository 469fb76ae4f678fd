// What the benchmark programs share: a driver with the host's settings record, the host's
// variables for a read list of a given length, and the inverter's good replies to that list.
#ifndef FRENIC_BENCH_READ_LIST_RIG_H
#define FRENIC_BENCH_READ_LIST_RIG_H

#include <QtCore/QByteArray>
#include <QtCore/QList>
#include <QtCore/QString>

#include <cstdio>
#include <memory>
#include <vector>

#include "driver/driver.h"
#include "support/driver_probe.h"
#include "support/replies.h"

namespace bench {

constexpr qint32 kAreas = 9;
constexpr qint32 kAreaWords = 1000;
constexpr qint32 kStation = 1;
constexpr char kGroupLetters[kAreas + 1] = "FECPHAoSM";

// The host's settings record and the driver that uses it; the record outlives the driver's use.
struct Rig {
  ComInfo info{};
  std::unique_ptr<FRENIC5000G11S_P11S> driver = std::make_unique<FRENIC5000G11S_P11S>();

  explicit Rig(qint32 mode) {
    info.blockSize = 8;
    info.defaultStation = kStation;
    info.retryLimit = 3;
    info.mode = mode;
    info.tag = 1;
    info.writeTarget = 2;
    driver->SetComInfo(&info);
  }
};

// The host's variables for `words` words: variables of up to 100 words (function codes 0 to 99,
// each a code the inverter answers), area after area and then round again, so that a long list
// reads every code several times.
struct HostList {
  static constexpr qint32 kCodes = 100;

  std::vector<HostVar> vars;
  QList<HostVar*> list;

  explicit HostList(qint32 words) {
    vars.reserve(static_cast<size_t>((words + kCodes - 1) / kCodes));
    for (qint32 i = 0; words > 0; ++i) {
      HostVar var{};
      var.area = static_cast<quint8>(i % kAreas);
      var.addressText = QStringLiteral("0");
      var.wordCount = words < kCodes ? words : kCodes;
      var.label = QStringLiteral("bench");
      words -= var.wordCount;
      vars.push_back(var);
    }
    for (HostVar& var : vars) list.append(&var);
  }
};

// The good reply to the read of each read-list entry, in the order the list is served. A read
// frame of either form is answered with the 16-byte ASCII reply.
inline std::vector<QByteArray> ReadReplies(FRENIC5000G11S_P11S& driver) {
  std::vector<QByteArray> replies;
  DriverProbe probe(driver);
  for (const VarInfo& entry : probe.ReadVarList()) {
    // Words past code 99 go as "--" in the request, and the reply echoes that.
    const qint32 number = entry.address;
    replies.push_back(testing_replies::AckReply(entry.station, 'R', kGroupLetters[entry.area],
                                                number, static_cast<quint16>(0x1000 + number)));
  }
  return replies;
}

// The read-list lengths of a "--sizes=" argument's value, "1,1000,9000": each 1 to 9000. False,
// with a message naming `program`, for anything else.
inline bool ParseSizes(const QString& text, const char* program, std::vector<qint32>& sizes) {
  sizes.clear();
  for (const QString& size : text.split(QLatin1Char(','))) {
    bool ok = false;
    const qint32 entries = size.toInt(&ok);
    if (!ok || entries < 1 || entries > kAreas * kAreaWords) {
      std::fprintf(stderr, "%s: a size is 1 to 9000 entries, not '%s'\n", program,
                   qPrintable(size));
      return false;
    }
    sizes.push_back(entries);
  }
  return true;
}

}  // namespace bench

#endif  // FRENIC_BENCH_READ_LIST_RIG_H
