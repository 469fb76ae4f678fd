// The module's exported boundary: the one driver object and a forwarder per host entry point.
// No logic lives here; everything below is reachable from the unit tests without loading.
// Nothing is thrown across the boundary: should memory run out inside a call, the call gives its
// empty result (0, or null) instead.
#include "base/hot_path.h"
#include "driver/driver.h"

namespace {

// Built when the module is loaded, destroyed when it is unloaded.
FRENIC5000G11S_P11S theDriver;

template <typename Result, typename Call>
Result Guarded(Result empty, Call call) noexcept {
  try {
    return call();
  } catch (...) {
    return empty;
  }
}

template <typename Call>
void Guarded(Call call) noexcept {
  try {
    call();
  } catch (...) {
  }
}

}  // namespace

extern "C" {

FRENIC_API qint32 AddListReadVar(VarInfo* var) {
  return Guarded(0, [&] { return theDriver.AddListReadVar(var); });
}

FRENIC_API qint32 AddListWriteVar(VarInfo* var, qint32 plainAppend) {
  return Guarded(0, [&] { return theDriver.AddListWriteVar(var, plainAppend); });
}

FRENIC_API qint32 AddListOnceReadVar(VarInfo* var, qint32 plainAppend) {
  return Guarded(0, [&] { return theDriver.AddListOnceReadVar(var, plainAppend); });
}

FRENIC_API qint32 ReCreatReadVarList(QList<HostVar*>* hostVars) {
  return Guarded(0, [&] { return theDriver.ReCreatReadVarList(hostVars); });
}

FRENIC_HOT FRENIC_API ComFrame* ComCommunication() {
  return Guarded<ComFrame*>(nullptr, [&] { return theDriver.ComCommunication(); });
}

FRENIC_HOT FRENIC_API VarInfo* DataCom(QByteArray* reply, qint32 length) {
  return Guarded<VarInfo*>(nullptr, [&] { return theDriver.DataCom(reply, length); });
}

FRENIC_API void SetComInfo(ComInfo* info) { theDriver.SetComInfo(info); }

FRENIC_API void FlashLocalRegister(qint32 first, qint32 second, qint32 third) {
  theDriver.FlashLocalRegister(first, second, third);
}

FRENIC_API void RegistCallBackFuncIntf(FrenicCallback callback, qint32 user) {
  theDriver.RegistCallBackFuncIntf(callback, user);
}

FRENIC_API qint32 PLCAddressChangeIntef(qint32 unused, const QString& addressText) {
  return FRENIC5000G11S_P11S::PLCAddressChangeIntef(unused, addressText);
}

FRENIC_API qint32 QueryFinishFlag() { return FRENIC5000G11S_P11S::QueryFinishFlag(); }

FRENIC_HOT FRENIC_API qint32 GetRegisterData(const QString& /*label*/, qint32 area,
                                             const QString& addressText, qint32 /*station*/,
                                             QByteArray* out, qint32 count) {
  return Guarded(0, [&] { return theDriver.GetRegisterData(area, addressText, out, count); });
}

FRENIC_API qint32 SetRegisterData(const QString& label, qint32 area, const QString& addressText,
                                  qint32 station, QByteArray* data, qint32 count, qint32 originId,
                                  qint32 requestId) {
  return Guarded(0, [&] {
    return theDriver.SetRegisterData(label, area, addressText, station, data, count, originId,
                                     requestId);
  });
}

}  // extern "C"
