// Values as the command line and the broker options spell them.
#ifndef FRENIC_HOST_CODES_OPTION_VALUES_H
#define FRENIC_HOST_CODES_OPTION_VALUES_H

#include <QtCore/QString>
#include <QtCore/QtGlobal>

namespace host {

// Parses a time: "0.5" or "0.5s" (seconds), "500ms", "2m"; a bare number is in `bareUnitMs`
// milliseconds. False for text that is not a time or is negative.
bool ParseTime(const QString& text, int bareUnitMs, qint64* milliseconds);

}  // namespace host

#endif  // FRENIC_HOST_CODES_OPTION_VALUES_H
