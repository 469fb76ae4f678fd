// Small makers and comparisons of the records and bytes that the unit tests share.
#ifndef FRENIC_TESTS_RECORDS_H
#define FRENIC_TESTS_RECORDS_H

#include <gtest/gtest.h>

#include <QtCore/QByteArray>

#include <initializer_list>
#include <string>

#include "frenic_driver.h"
#include "support/replies.h"

namespace testing_records {

// Bytes as spaced hex text, so that a failure shows the byte that differs.
inline std::string Hex(const QByteArray& bytes) { return bytes.toHex(' ').toStdString(); }
inline QByteArray FromHex(const char* spaced) { return QByteArray::fromHex(spaced); }

inline QByteArray Bytes(std::initializer_list<int> values) {
  QByteArray out;
  for (int value : values) out.append(static_cast<char>(value));
  return out;
}

// Word i in bytes 2i (low) and 2i+1 (high), as the host lays out a write.
inline QByteArray WordData(std::initializer_list<quint16> words) {
  QByteArray out;
  for (quint16 word : words) {
    out.append(static_cast<char>(word & 0xFF));
    out.append(static_cast<char>(word >> 8));
  }
  return out;
}

// A single-word read entry as the read list holds them.
inline VarInfo ReadEntry(qint32 station, qint32 area, qint32 address) {
  VarInfo entry;
  entry.requestId = -1;
  entry.station = station;
  entry.area = area;
  entry.address = address;
  entry.count = 1;
  return entry;
}

// The group letter of an area as the devices write it (area 6 is a lower-case 'o').
inline char GroupOf(qint32 area) {
  static const char kLetters[] = "FECPHAoSM";
  return area >= 0 && area < 9 ? kLetters[area] : '\0';
}

// The good reply an inverter sends to the frame: ACK 0x06 to a packed write, the echoing ACK
// to an ASCII request, and a 16-byte read reply to a packed read.
inline QByteArray GoodReplyTo(const ComFrame& frame, quint16 value = 0) {
  if (frame.replyLength == 1) return QByteArray(1, '\x06');
  if (frame.frame.size() == 16 && frame.frame.at(0) == '\x01') {
    return testing_replies::AckFor(frame.frame, value);
  }
  return testing_replies::AckReply(frame.var.station, 'R', GroupOf(frame.var.area),
                                   frame.var.address, value);
}

// Every field, so that a copy that loses or mixes one is caught.
inline void ExpectSameVar(const VarInfo& expected, const VarInfo& actual) {
  EXPECT_EQ(expected.originId, actual.originId);
  EXPECT_EQ(expected.requestId, actual.requestId);
  EXPECT_EQ(expected.access, actual.access);
  EXPECT_EQ(expected.mode, actual.mode);
  EXPECT_EQ(expected.tag, actual.tag);
  EXPECT_EQ(expected.status, actual.status);
  EXPECT_EQ(expected.label.toStdString(), actual.label.toStdString());
  EXPECT_EQ(expected.addressText.toStdString(), actual.addressText.toStdString());
  EXPECT_EQ(expected.area, actual.area);
  EXPECT_EQ(expected.address, actual.address);
  EXPECT_EQ(expected.station, actual.station);
  EXPECT_EQ(expected.count, actual.count);
  EXPECT_EQ(expected.aux1, actual.aux1);
  EXPECT_EQ(expected.aux2, actual.aux2);
  EXPECT_EQ(Hex(expected.data), Hex(actual.data));
}

}  // namespace testing_records

#endif  // FRENIC_TESTS_RECORDS_H
