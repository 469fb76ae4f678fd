// Judging a received reply against the frame it answers.
//
// Only the inverter's own answer is good. Apart from the packed write's one-byte ACK, every
// reply is the inverter's 16-byte ASCII frame (or, for a frame that takes any length, a frame of
// that shape): SOH at 0, ACK at 3, the fields of the request echoed, a polarity character at 8,
// hex data digits, ETX just before the two check digits. Anything else (the request heard back
// from a 2-wire adapter, a late reply for another code, noise with a lucky sum) is a failed
// reply, so that nothing but the device's value is ever stored.
#ifndef FRENIC_FRAMES_REPLY_CHECK_H
#define FRENIC_FRAMES_REPLY_CHECK_H

#include <QtCore/QByteArray>
#include <QtCore/QtGlobal>

#include "frenic_driver.h"

namespace frames {

enum class ReplyVerdict { Bad, GoodRead, GoodWrite };

// Why a reply failed the check; `None` for a good one.
enum class ReplyFault {
  None,
  NotAck,       // a one-byte reply to the packed write other than ACK
  TooShort,     // 7 bytes or fewer
  CheckDigits,  // the last two bytes are not the upper-case check digits
  NoSoh,        // byte 0 is not SOH
  Nak,          // the device's error reply: NAK at 3, its code at 11-12; a repeat may cure it
  Refused,      // the device's error reply refusing this very request (NAK 75 to 80): a repeat
                // gets the same answer
  NoAck,        // byte 3 is neither ACK nor NAK (an echo of the request has ENQ there)
  NoEtx,        // the byte before the check digits is not ETX
  BadPolarity,  // byte 8 is neither a space nor '-'
  EchoStation,  // the echoed fields differ from those of the request
  EchoCommand,
  EchoGroup,
  EchoNumber,
  BadDigit,   // a data digit that is not a hex digit, at `position`
  BadAccess,  // the entry's access is neither read (0) nor write (1)
};

struct ReplyCheck {
  ReplyVerdict verdict = ReplyVerdict::Bad;
  ReplyFault fault = ReplyFault::None;
  qint32 position = -1;  // of the byte that broke the rule, where one byte did

  bool Good() const { return verdict != ReplyVerdict::Bad; }
};

// Judges `length` received bytes (already cut to what arrived) as the reply to `frame`; the
// handler has checked the length against `frame.replyLength` before.
//  - A one-byte reply to a frame that announces one byte (the packed write) is good when it is
//    ACK.
//  - Otherwise the reply is the inverter's frame: at least 8 bytes, upper-case check digits of
//    the bytes from position 1, SOH at 0, ACK at 3, ETX just before the check digits, a space or
//    '-' at 8 when the reply reaches it.
//  - NAK at 3 is the device's error reply. It is `Refused` when it is the whole 16-byte answer to
//    this request (ETX at 13, spaces at 8-10 or zeros at 9-10, the fields echoed as below) with
//    an error code of 75 to 80; any other NAK is `Nak`.
//  - It echoes the station, command, group and number of the request: those of an ASCII request
//    (16 bytes from SOH) as sent; for a read that is not an ASCII request (the packed read),
//    those that the ASCII read request of the same entry would carry, so a late reply for another
//    code is no value of this one.
//  - For a read (access 0), every digit of each data word that the frame's layout names and that
//    lies wholly inside the reply is a hex digit (0-9, A-F, a-f).
//  - Then access 0 gives a good read, 1 a good write, anything else bad.
ReplyCheck CheckReply(const ComFrame& frame, const char* reply, qint32 length);

// The position of the first data digit that is not a hex digit, among the words of the frame's
// layout that lie wholly inside the reply; -1 when there is none. Used for every word that is
// going to be stored.
qint32 FirstBadDataDigit(const ComFrame& frame, const char* reply, qint32 length);

// The error code of a NAK reply, the two hex digits at 11-12; -1 when the reply is no NAK or
// its code is not two hex digits.
qint32 NakCode(const char* reply, qint32 length);

// A short text of the fault, for the driver's debug messages.
const char* FaultText(ReplyFault fault);

}  // namespace frames

#endif  // FRENIC_FRAMES_REPLY_CHECK_H
