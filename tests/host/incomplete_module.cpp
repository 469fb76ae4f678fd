// A module that has some of the driver's entry points and not the others, for the host's
// loader to refuse by name.
#include "frenic_driver.h"

extern "C" __attribute__((visibility("default"))) void SetComInfo(ComInfo*) {}
extern "C" __attribute__((visibility("default"))) VarInfo* DataCom(QByteArray*, qint32) {
  return nullptr;
}
