// Any bytes as the reply to the driver's frames: one driver object for the whole run, as a host
// keeps the loaded module, fed exchanges of queued requests and noisy replies (data_com_input.h
// gives the layout). Besides the sanitizers' findings, a run stops when the driver breaks one of
// the promises the host relies on:
//   - ComCommunication's frame holds at least frameLength bytes (the host sends that many);
//   - DataCom returns a record once the settings are set, with a status code of the table in
//     cycle/status_code.h;
//   - the completion callback gets the host's context and a result of 1 or 2;
//   - GetRegisterData still answers for every area afterwards, with every word that exists;
//   - whenever DataCom calls a reply good, its bytes are a well-formed inverter answer to the
//     frame in flight (inverter_answer.h, written apart from the driver's check).
//
// Each input starts from the same idle driver: the read list is emptied, whatever is in flight is
// given up (one missing reply with no retries, which also purges both queues), and one good read
// clears the failure mark, so that a finding replays from its input alone.
#include <QtCore/QByteArray>
#include <QtCore/QList>
#include <QtCore/QString>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <memory>

#include "byte_reader.h"
#include "data_com_input.h"
#include "driver/driver.h"
#include "inverter_answer.h"
#include "support/replies.h"

namespace {

using namespace fuzz_data_com;

constexpr const char* kTarget = "fuzz_data_com";

FRENIC5000G11S_P11S& Driver() {
  static FRENIC5000G11S_P11S driver;
  return driver;
}

ComInfo comInfo{};  // the host's record; the driver keeps its address

bool Verbose() {
  static const bool verbose = std::getenv("FRENIC_FUZZ_VERBOSE") != nullptr;
  return verbose;
}

void PrintBytes(const char* what, const char* bytes, qsizetype size) {
  std::fprintf(stderr, "  %s (%lld):", what, static_cast<long long>(size));
  for (qsizetype i = 0; i < size; ++i) {
    std::fprintf(stderr, " %02x", static_cast<unsigned>(static_cast<std::uint8_t>(bytes[i])));
  }
  std::fprintf(stderr, "\n");
}

void Completion(qint32 context, qint32 /*originId*/, qint32 /*requestId*/, qint32 result) {
  if (result != 1 && result != 2) fuzzing::Fail(kTarget, "callback result other than 1 or 2");
  if (context != comInfo.callbackContext) {
    fuzzing::Fail(kTarget, "callback context other than ComInfo.callbackContext");
  }
}

bool IsStatusCode(qint32 status) {
  if (status == 0 || status == 1 || status == 100) return true;
  for (qint32 base : {10, 40, 70, 110, 140, 170}) {
    if (status > base && status <= base + 12) return true;
  }
  return false;
}

// The same idle driver for every input (see the top of the file).
void StartFromIdle(FRENIC5000G11S_P11S& driver) {
  comInfo = ComInfo{};
  comInfo.defaultStation = 1;
  comInfo.retryLimit = 0;
  comInfo.blockSize = 1;
  driver.SetComInfo(&comInfo);
  driver.RegistCallBackFuncIntf(nullptr, 0);
  driver.ReCreatReadVarList(nullptr);
  // A turn may send nothing while requests wait (a write without data, or the turn that starts
  // the counts again), so the queues' lengths tell when nothing is left.
  for (int turn = 0;; ++turn) {
    if (turn == 64) fuzzing::Fail(kTarget, "requests left after giving up");
    if (driver.ComCommunication() != nullptr) {
      driver.DataCom(nullptr, 0);
      continue;
    }
    if (driver.AddListReadVar(nullptr) == 0 && driver.AddListWriteVar(nullptr, 0) == 0 &&
        driver.AddListOnceReadVar(nullptr, 0) == 0) {
      break;
    }
  }
  // With nothing queued this turn is idle: both turn counts start again.
  if (driver.ComCommunication() != nullptr) fuzzing::Fail(kTarget, "a frame with nothing queued");

  VarInfo probe;
  probe.requestId = -1;
  probe.station = 1;
  probe.count = 1;
  driver.AddListOnceReadVar(&probe, 1);
  const ComFrame* frame = driver.ComCommunication();
  if (frame == nullptr) fuzzing::Fail(kTarget, "no frame for a queued one-shot read");
  const QByteArray ack = testing_replies::AckFor(frame->frame, 0);
  const VarInfo* result = driver.DataCom(&ack, static_cast<qint32>(ack.size()));
  if (result == nullptr || result->status != 1) fuzzing::Fail(kTarget, "good reply not taken");
  if (driver.ComCommunication() != nullptr) fuzzing::Fail(kTarget, "not idle after a good read");
}

struct Touched {
  qint32 area;
  QString addressText;
  qint32 count;
};

void QueueRequest(FRENIC5000G11S_P11S& driver, std::uint8_t op, const Exchange& record,
                  const QString& addressText, QList<Touched>& touched) {
  const qint32 area = AreaOf(record.area);
  const qint32 station = static_cast<std::int8_t>(record.station);
  const qint32 count = CountOf(record.count);
  const QString label = QStringLiteral("v%1").arg(touched.size());
  touched.append({area, addressText, count});

  VarInfo entry;
  entry.mode = comInfo.mode;
  entry.tag = comInfo.tag;
  entry.label = label;
  entry.addressText = addressText;
  entry.area = area;
  entry.address = addressText.toInt(nullptr, 10);
  entry.station = station;
  entry.count = count;
  entry.aux1 = (op & kAuxMinusOne) != 0 ? -1 : 0;

  switch (op & kQueueMask) {
    case kReadList:
      if ((op & kOtherForm) != 0) {
        HostVar hostVar{};
        hostVar.area = static_cast<quint8>(area);
        hostVar.addressText = addressText;
        hostVar.label = label;
        hostVar.wordCount = count;
        QList<HostVar*> hostVars{&hostVar};
        driver.ReCreatReadVarList(&hostVars);
      } else {
        entry.requestId = -1;
        driver.AddListReadVar(&entry);
      }
      break;
    case kOnceRead:
      entry.originId = static_cast<std::int8_t>(record.value >> 8);
      entry.requestId = record.value & 0xFF;
      driver.AddListOnceReadVar(&entry, (op & kOtherForm) != 0 ? 1 : 0);
      break;
    case kWrite: {
      const auto data = static_cast<WriteData>((record.write >> 2) & 0x03);
      const qint32 words = data == kNoData ? 0 : data == kOneWordExtra ? count + 1 : count;
      QByteArray bytes;
      for (qint32 i = 0; i < words; ++i) {
        const auto word = static_cast<quint16>(record.value + i);
        bytes.append(static_cast<char>(word & 0xFF));
        bytes.append(static_cast<char>(word >> 8));
      }
      if (data == kOneByteShort && !bytes.isEmpty()) bytes.chop(1);
      const auto form = static_cast<WriteForm>(record.write & 0x03);
      if (form == kToInverter || form == kToStoreOnly) {
        comInfo.writeTarget = form == kToInverter ? 2 : 0;
        driver.SetRegisterData(label, area, addressText, station, &bytes, count, 1,
                               static_cast<qint32>(touched.size()));
      } else {
        entry.originId = 1;
        entry.requestId = static_cast<qint32>(touched.size());
        entry.access = 1;
        entry.data = bytes;
        driver.AddListWriteVar(&entry, form == kPlainAppend ? 1 : 0);
      }
      break;
    }
    default:
      break;
  }
}

// Every area answers for its first and last word; an area the input used, for all its words.
void CheckRegisterReads(FRENIC5000G11S_P11S& driver, const QList<Touched>& touched) {
  bool used[9] = {};
  for (const Touched& place : touched) {
    if (place.area >= 0 && place.area < 9) used[place.area] = true;
  }
  for (qint32 area = -1; area <= 9; ++area) {
    const bool inside = area >= 0 && area < 9;
    const bool whole = inside && used[area];
    for (const char* address : {"0", "999"}) {
      QByteArray out;
      const qint32 count = whole && address[0] == '0' ? 1000 : 1;
      const qint32 answer = driver.GetRegisterData(area, QString::fromLatin1(address), &out, count);
      if (answer != 1) fuzzing::Fail(kTarget, "GetRegisterData refused a word address");
      if (out.size() != (inside ? 2 * count : 0)) fuzzing::Fail(kTarget, "area read lost words");
    }
  }
  for (const Touched& place : touched) {
    QByteArray out;
    driver.GetRegisterData(place.area, place.addressText, &out, place.count);
    driver.GetRegisterData(place.area, place.addressText, nullptr, place.count);
    const qint32 address = place.addressText.toInt(nullptr, 10);
    if (place.area >= 0 && place.area < 9 && address >= 0 && address < 1000 && place.count > 0) {
      const qint32 available = qMin(place.count, 1000 - address);
      if (out.size() != 2 * available) fuzzing::Fail(kTarget, "read of queued words lost words");
    }
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  FRENIC5000G11S_P11S& driver = Driver();
  StartFromIdle(driver);

  fuzzing::ByteReader input(data, size);
  const std::uint8_t flags = input.Byte();
  const qint32 packedMode = ModeOf(flags) != 0 ? ModeOf(flags) : 1;
  comInfo.mode = ModeOf(flags);
  comInfo.tag = static_cast<std::int8_t>(input.Byte());
  comInfo.retryLimit = RetryLimitOf(input.Byte());
  comInfo.blockSize = BlockSizeOf(input.Byte());
  comInfo.callbackContext = input.Byte();
  comInfo.multiStation = (flags & kMultiStationFlag) != 0 ? 1 : 0;
  comInfo.defaultStation = flags >> 4;
  comInfo.writeTarget = 2;
  driver.SetComInfo(&comInfo);
  driver.RegistCallBackFuncIntf((flags & kCallbackFlag) != 0 ? Completion : nullptr, 7);

  QList<Touched> touched;
  for (int turn = 0; turn < kMaxExchanges && !input.AtEnd(); ++turn) {
    Exchange record;
    record.op = input.Byte();
    record.area = input.Byte();
    record.address = input.Byte();
    record.station = input.Byte();
    record.count = input.Byte();
    record.value = input.Word();
    record.length = static_cast<std::int16_t>(input.Word());
    record.write = input.Byte();
    const std::uint8_t replySize = input.Byte();
    std::size_t taken = 0;
    const std::uint8_t* replyBytes =
        input.Slice(replySize == kRestOfInput ? input.Left() : replySize, &taken);
    const std::uint8_t op = record.op;

    QueueRequest(driver, op, record, QString::fromStdString(AddressTextOf(record.address)),
                 touched);
    if ((op & kFlipMode) != 0) comInfo.mode = comInfo.mode == 0 ? packedMode : 0;

    const ComFrame* frame = driver.ComCommunication();
    ComFrame inFlight;  // the frame pointer is the driver's and lives only until DataCom
    if (frame != nullptr) {
      inFlight = *frame;
      if (frame->frameLength < 0 || frame->frameLength > frame->frame.size()) {
        fuzzing::Fail(kTarget, "frameLength beyond the frame's bytes");
      }
      // What the host sends: frameLength bytes from the frame's start.
      const QByteArray sent(frame->frame.constData(), frame->frameLength);
      if (Verbose()) PrintBytes("request", sent.constData(), sent.size());
    }
    if ((op & kFlipTag) != 0) comInfo.tag ^= 1;

    // The reply in a buffer of exactly its size, so that a read past it is caught.
    std::unique_ptr<char[]> buffer(new char[taken > 0 ? taken : 1]);
    for (std::size_t i = 0; i < taken; ++i) buffer[i] = static_cast<char>(replyBytes[i]);
    const QByteArray reply = QByteArray::fromRawData(buffer.get(), static_cast<qsizetype>(taken));
    const qint32 length = (op & kExplicitLength) != 0 ? record.length : static_cast<qint32>(taken);
    const VarInfo* result = driver.DataCom((op & kNullReply) != 0 ? nullptr : &reply, length);
    if (result == nullptr) fuzzing::Fail(kTarget, "DataCom returned no record");
    if (!IsStatusCode(result->status)) fuzzing::Fail(kTarget, "status code outside the table");
    if (frame != nullptr && (result->status == 1 || result->status == 100)) {
      const bool noReply = (op & kNullReply) != 0;
      const qint32 received = noReply ? 0
                                      : static_cast<qint32>(qBound<qint64>(
                                            qint64{0}, qint64{length}, static_cast<qint64>(taken)));
      if (!fuzzing::IsInverterAnswer(inFlight, buffer.get(), received)) {
        fuzzing::Fail(kTarget, "a reply called good is no inverter answer to the frame in flight");
      }
    }
    if (Verbose()) {
      PrintBytes("reply", reply.constData(), reply.size());
      std::fprintf(stderr, "  length %d, status %d\n", length, result->status);
    }
  }

  CheckRegisterReads(driver, touched);
  return 0;
}
