// Judging a received reply against the request it answers.
#ifndef FRENIC_FRAMES_REPLY_CHECK_H
#define FRENIC_FRAMES_REPLY_CHECK_H

#include <QtCore/QByteArray>
#include <QtCore/QtGlobal>

namespace frames {

enum class ReplyVerdict { Bad, GoodRead, GoodWrite };

// Judges `length` received bytes (already cut to what arrived) as the reply to `request`, whose
// reply was announced as `replyLength` bytes, for an entry of `access` (0 read, 1 write).
//  - A one-byte reply to a frame that announces one byte (the packed write) is good when it
//    is ACK.
//  - Otherwise a reply of 7 bytes or fewer is bad, and so is one whose last two bytes are not
//    the upper-case check digits of the bytes from position 1.
//  - A NAK at position 3 is bad: the inverter reports an error there, with a valid sum, and
//    its error code in the data field.
//  - For a 16-byte ASCII request (it starts with SOH) the reply must echo its station, command,
//    group and number; anything else is a stale or stray reply.
//  - Then access 0 gives a good read, 1 a good write, anything else bad.
ReplyVerdict CheckReply(const QByteArray& request, qint32 replyLength, qint32 access,
                        const char* reply, qint32 length);

}  // namespace frames

#endif  // FRENIC_FRAMES_REPLY_CHECK_H
