// The driver's logging category, "frenic.driver". Its debug messages say why a reply failed,
// which request was given up and what a purge dropped; they are off unless the host switches them
// on (QT_LOGGING_RULES="frenic.driver.debug=true", or QLoggingCategory::setFilterRules). Nothing
// is formatted while they are off: every message is built behind isDebugEnabled().
#ifndef FRENIC_DRIVER_DRIVER_LOG_H
#define FRENIC_DRIVER_DRIVER_LOG_H

#include <QtCore/QLoggingCategory>

namespace driver {

const QLoggingCategory& DriverLog();

inline bool DebugLogging() { return DriverLog().isDebugEnabled(); }

}  // namespace driver

#endif  // FRENIC_DRIVER_DRIVER_LOG_H
