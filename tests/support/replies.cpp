/*
 * Builds the 16-byte ASCII replies of an inverter by copying a request and overwriting the
 * positions that differ, so station, command and code are echoed. AckReply makes its own request
 * first and hands it to AckFor. Each reply gets its check digits last, because they cover the
 * bytes changed before.
 */
#include "support/replies.h"

#include <cstdio>

namespace testing_replies {
namespace {

// Writes exactly two characters and no terminator; 7 gives "07".
void TwoDigits(char* out, int number) {
  if (number < 0 || number > 99) {
    out[0] = out[1] = '-';
    return;
  }
  out[0] = static_cast<char>('0' + number / 10);
  out[1] = static_cast<char>('0' + number % 10);
}

}  // namespace

// Sums all but the first byte and the two digits themselves, positions 1 to 13 of 16. The mask
// keeps two digits: 0x253 becomes "53".
void FixCheckDigits(QByteArray& frame) {
  unsigned sum = 0;
  for (int i = 1; i < frame.size() - 2; ++i) sum += static_cast<unsigned char>(frame[i]);
  char digits[3];
  std::snprintf(digits, sizeof digits, "%02X", sum & 0xFFu);
  frame[frame.size() - 2] = digits[0];
  frame[frame.size() - 1] = digits[1];
}

QByteArray AckReply(int station, char command, char group, int number, quint16 value,
                    bool negative) {
  char head[9];
  // A number outside 0..99 has no two digits: the frames carry "--" for it.
  TwoDigits(head, station);
  QByteArray request(16, '0');
  request[0] = '\x01';
  request[1] = head[0];
  request[2] = head[1];
  request[3] = '\x05';
  request[4] = command;
  request[5] = group;
  TwoDigits(head, number);
  request[6] = head[0];
  request[7] = head[1];
  request[13] = '\x03';
  return AckFor(request, value, negative);
}

// The value goes out as four hex digits, 3000 as "0BB8"; negative changes only the sign at
// position 8.
QByteArray AckFor(const QByteArray& request, quint16 value, bool negative) {
  QByteArray reply = request;
  reply[3] = '\x06';
  reply[8] = negative ? '-' : ' ';
  char digits[5];
  std::snprintf(digits, sizeof digits, "%04X", value);
  for (int i = 0; i < 4; ++i) reply[9 + i] = digits[i];
  FixCheckDigits(reply);
  return reply;
}

QByteArray NakFor(const QByteArray& request, quint8 errorCode) {
  QByteArray reply = request;
  reply[3] = '\x15';
  reply[8] = ' ';
  reply[9] = ' ';
  reply[10] = ' ';
  char digits[3];
  std::snprintf(digits, sizeof digits, "%02X", errorCode);
  reply[11] = digits[0];
  reply[12] = digits[1];
  FixCheckDigits(reply);
  return reply;
}

// Recomputes the sum, so the changed byte is the reply's only oddity. A change to the last two
// positions is therefore overwritten.
QByteArray WithByte(QByteArray reply, int position, char byte) {
  reply[position] = byte;
  FixCheckDigits(reply);
  return reply;
}

}  // namespace testing_replies
