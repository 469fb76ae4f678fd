#include "driver/driver_log.h"

namespace driver {

// Info and above on by default, debug off.
Q_LOGGING_CATEGORY(driverCategory, "frenic.driver", QtInfoMsg)

const QLoggingCategory& DriverLog() { return driverCategory(); }

}  // namespace driver
