// The host's reads and writes of the register store.
#include <mutex>

#include "base/address_text.h"
#include "base/com_info_access.h"
#include "base/hot_path.h"
#include "driver/driver.h"
#include "lists/queue_rules.h"
#include "registers/register_store.h"

void FRENIC5000G11S_P11S::WriteLocalRegister(const VarInfo& var) {
  QMutexLocker locker(&registerLock);
  LocalRegister.WriteWords(var.area, var.address, var.count, var.data);
}

FRENIC_HOT qint32 FRENIC5000G11S_P11S::GetRegisterData(qint32 area, const QString& addressText,
                                                       QByteArray* out, qint32 count) {
  const qint32 address = base::AddressValue(addressText);
  if (address < 0) return 0;
  if (out == nullptr) return 1;
  // A guard without QMutexLocker's flag of its own: the lock is held to the end of the scope.
  const std::lock_guard<QMutex> locker(registerLock);
  LocalRegister.ReadWords(area, address, count, *out);
  return 1;
}

qint32 FRENIC5000G11S_P11S::SetRegisterData(const QString& label, qint32 area,
                                            const QString& addressText, qint32 station,
                                            const QByteArray* data, qint32 count, qint32 originId,
                                            qint32 requestId) {
  ComInfo* info = comInfo.load();
  if (info == nullptr) return 0;
  const qint32 address = base::AddressValue(addressText);
  if (address < 0) return 0;
  const QByteArray input = data != nullptr ? *data : QByteArray();

  VarInfo request;
  request.originId = originId;
  request.requestId = requestId;
  request.access = 1;
  request.mode = base::Load(info->mode);
  request.tag = base::Load(info->tag);
  request.label = label;
  request.addressText = addressText;
  request.area = area;
  request.station =
      base::Load(info->multiStation) != 0 ? station : base::Load(info->defaultStation);

  if (base::Load(info->writeTarget) != 2) {
    request.address = address;
    request.count = count;
    request.data = input;
    WriteLocalRegister(request);
    return 1;
  }

  // A write for the inverter carries only the host's words: text that is not a number names no
  // word, and a count beyond the whole byte pairs given would send zeros (count 2 at S05 with one
  // word would write S06 = 0, a stop command).
  if (!base::IsAddressNumber(addressText)) return 0;
  const qint32 givenWords = static_cast<qint32>(qMin<qint64>(count, input.size() / 2));
  // It is cut at the area's end too: words past it exist neither in the store nor on the device,
  // and a huge count must not become a huge block.
  const qint32 wordsInArea = qMin(givenWords, qMax(registers::kAreaWords - address, 0));
  const lists::BlockPlan plan = lists::PlanBlocks(wordsInArea, base::Load(info->blockSize));
  qint32 queued = 0;
  for (qint32 block = 0; block < plan.blocks; ++block) {
    const qint64 offset = plan.OffsetOf(block);
    request.address = static_cast<qint32>(address + offset);
    request.count = plan.CountOf(block);
    request.data = input.mid(2 * offset, 2 * static_cast<qint64>(request.count));
    queued = AddListWriteVar(&request, 0);
    if (lastFailed.load() == 1) WriteLocalRegister(request);
  }
  return queued;
}
