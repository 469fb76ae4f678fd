// The host's header on its own, as a host compiles it: nothing of the driver's sources, and the
// C++ standard of the host (C++14 for a Qt 5.15 host, C++17 and later).
#include "frenic_driver.h"

static_assert(frenic::kStatusGood == 1 && frenic::kStatusOtherTagGood == 100,
              "the status codes keep their values");
static_assert(sizeof(frenic::kEntryPointNames) / sizeof(frenic::kEntryPointNames[0]) == 13,
              "thirteen entry points");

int FrenicHeaderAloneCompiles() { return frenic::IsGoodStatus(frenic::kStatusGood) ? 0 : 1; }
