// Copying a queue entry into the records that show it to the host: the frame in flight and
// DataCom's result record. The read list comes round with the same entries, whose texts the
// record mostly holds already, shared; Qt's assignment of a text is a call that takes one
// reference and drops another, so a text is assigned only when it is not the record's own.
#ifndef FRENIC_BASE_VAR_INFO_COPY_H
#define FRENIC_BASE_VAR_INFO_COPY_H

#include <QtCore/QByteArray>
#include <QtCore/QString>
#include <QtCore/QtGlobal>

#include <cstring>

#include "frenic_driver.h"

namespace base {

static_assert(sizeof(VarInfo) == 12 * sizeof(qint32) + 2 * sizeof(QString) + sizeof(QByteArray),
              "a field of VarInfo that the copies below leave out");

// True when `to` holds `from` already, so that `to = from` would change nothing: a Qt text or
// byte array is a handle (the shared data, and in Qt 6 the place and the length in it), and two
// handles alike byte for byte hold the same thing in the same storage.
template <typename Handle>
bool IsSameHandle(const Handle& to, const Handle& from) {
  return std::memcmp(static_cast<const void*>(&to), static_cast<const void*>(&from),
                     sizeof(Handle)) == 0;
}

template <typename Handle>
void AssignHandle(Handle& to, const Handle& from) {
  if (!IsSameHandle(to, from)) to = from;
}

// Every field but the status and the data.
inline void CopyEntryFields(VarInfo& to, const VarInfo& from) {
  to.originId = from.originId;
  to.requestId = from.requestId;
  to.access = from.access;
  to.mode = from.mode;
  to.tag = from.tag;
  AssignHandle(to.label, from.label);
  AssignHandle(to.addressText, from.addressText);
  to.area = from.area;
  to.address = from.address;
  to.station = from.station;
  to.count = from.count;
  to.aux1 = from.aux1;
  to.aux2 = from.aux2;
}

// Makes `to` what `to = from` makes it.
inline void CopyVarInfo(VarInfo& to, const VarInfo& from) {
  CopyEntryFields(to, from);
  to.status = from.status;
  AssignHandle(to.data, from.data);
}

// Makes `to` a copy of `from` without its data (`to.data` becomes a null array), keeping
// `to.status`.
inline void CopyVarInfoWithoutData(VarInfo& to, const VarInfo& from) {
  CopyEntryFields(to, from);
  if (!to.data.isNull()) to.data = QByteArray();
}

}  // namespace base

#endif  // FRENIC_BASE_VAR_INFO_COPY_H
