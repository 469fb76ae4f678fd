/*
 * Keeps the host's configuration in atomics, so setting it needs no lock, and answers two queries
 * that use no driver state.
 */
#include "driver/driver.h"

#include "base/address_text.h"
#include "base/com_info_access.h"

FRENIC5000G11S_P11S::FRENIC5000G11S_P11S() = default;

void FRENIC5000G11S_P11S::SetComInfo(ComInfo* info) {
  // Null is stored as well, which detaches the driver from the earlier record; the reset words are
  // cleared only when there is a new one.
  comInfo.store(info);
  if (info == nullptr) return;
  base::Store(info->resetWordA, 0);
  base::Store(info->resetWordB, 0);
}

void FRENIC5000G11S_P11S::RegistCallBackFuncIntf(FrenicCallback function, qint32 user) {
  callback.store(function);
  callbackUser.store(user);
}

void FRENIC5000G11S_P11S::FlashLocalRegister(qint32 first, qint32 second, qint32 third) {
  flashValues[0].store(first);
  flashValues[1].store(second);
  flashValues[2].store(third);
}

qint32 FRENIC5000G11S_P11S::PLCAddressChangeIntef(qint32 /*unused*/, const QString& addressText) {
  return base::AddressValue(addressText);
}

qint32 FRENIC5000G11S_P11S::QueryFinishFlag() { return 1; }
