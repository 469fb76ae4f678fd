// Replies as an inverter sends them, made from the protocol's rules with the tests' own code
// (never with the driver's encoder), so that a mistake in one is caught by the other.
#ifndef FRENIC_TESTS_REPLIES_H
#define FRENIC_TESTS_REPLIES_H

#include <QtCore/QByteArray>
#include <QtCore/QtGlobal>

namespace testing_replies {

// The two upper-case check digits of bytes 1 .. size-3, written into the last two bytes.
void FixCheckDigits(QByteArray& frame);

// A 16-byte ACK reply: SOH, station digits, ACK, command, group, number digits, polarity
// (space or '-'), four data digits of `value`, ETX, check digits.
QByteArray AckReply(int station, char command, char group, int number, quint16 value,
                    bool negative = false);

// The ACK reply that answers a 16-byte ASCII request, echoing its station, command, group and
// number, with `value` in the data field.
QByteArray AckFor(const QByteArray& request, quint16 value, bool negative = false);

// A 16-byte NAK reply to a request: NAK at 3, spaces at 8-10, the error code at 11-12.
QByteArray NakFor(const QByteArray& request, quint8 errorCode);

// The reply with the byte at `position` replaced and its check digits made valid again, so that
// only that byte is wrong (as in a stray frame with a lucky or recomputed sum).
QByteArray WithByte(QByteArray reply, int position, char byte);

}  // namespace testing_replies

#endif  // FRENIC_TESTS_REPLIES_H
