// The debug messages of reply handling. Each is built only when the caller has seen
// driver::DebugLogging() on; none of them is on the path of a good reply.
#ifndef FRENIC_CYCLE_REPLY_LOG_H
#define FRENIC_CYCLE_REPLY_LOG_H

#include <QtCore/QString>

#include "frames/reply_check.h"
#include "frenic_driver.h"

namespace cycle {

// "read M09 at station 12 (origin 0, request -1)": the request a frame or an entry stands for.
QString DescribeRequest(const VarInfo& entry);

// Why the reply of `length` bytes to `frame` failed, as the handler found it: no reply, a wrong
// length, or the check's fault.
QString DescribeFailedReply(const ComFrame& frame, const char* reply, qint32 length,
                            const frames::ReplyCheck& check);

// The meaning of an error code of the device's NAK, or an empty text for an unknown one.
const char* NakMeaning(qint32 code);

}  // namespace cycle

#endif  // FRENIC_CYCLE_REPLY_LOG_H
