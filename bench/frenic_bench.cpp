// What a host pays per call, one benchmark per host request: a read or a write through the
// communication cycle, adding to a long write queue, rebuilding the read list, reading the store.
//
// Build in Release and run, e.g.  build-bench/bench/frenic_bench --benchmark_min_time=0.2
// The inverter's replies are made before each timed loop with the tests' own reply code, so a
// loop holds only the driver's work.
#include <benchmark/benchmark.h>

#include <QtCore/QByteArray>
#include <QtCore/QList>
#include <QtCore/QString>
#include <vector>

#include "read_list_rig.h"

namespace {

// ---- One request through the cycle, as the host's communication thread pays for it:
// ComCommunication for the frame, then DataCom with the inverter's good reply. The replies are
// made one per read-list entry in the order the list is served, so the figure shows whether a
// request costs more as the read list grows.

void ReadRequest(benchmark::State& state, qint32 mode) {
  bench::Rig rig(mode);
  FRENIC5000G11S_P11S& driver = *rig.driver;
  bench::HostList hostList(static_cast<qint32>(state.range(0)));
  driver.ReCreatReadVarList(&hostList.list);
  const std::vector<QByteArray> replies = bench::ReadReplies(driver);
  const size_t entries = replies.size();

  // One round untimed: every reply is taken, and the rotation is back at its start.
  for (size_t i = 0; i < entries; ++i) {
    if (driver.ComCommunication() == nullptr ||
        driver.DataCom(&replies[i], static_cast<qint32>(replies[i].size()))->status != 1) {
      state.SkipWithError("a prepared reply was refused");
      return;
    }
  }

  size_t next = 0;
  for (auto _ : state) {
    ComFrame* frame = driver.ComCommunication();
    benchmark::DoNotOptimize(frame);
    const QByteArray& reply = replies[next];
    VarInfo* result = driver.DataCom(&reply, static_cast<qint32>(reply.size()));
    if (result->status != 1) {
      state.SkipWithError("a reply was refused in the timed loop");
      break;
    }
    if (++next == entries) next = 0;
  }
  state.SetItemsProcessed(state.iterations());
  state.counters["entries"] = static_cast<double>(entries);
}

void BM_AsciiReadRequest(benchmark::State& state) { ReadRequest(state, /*mode=*/0); }
void BM_PackedReadRequest(benchmark::State& state) { ReadRequest(state, /*mode=*/1); }
BENCHMARK(BM_AsciiReadRequest)->Arg(1)->Arg(1000)->Arg(9000);
BENCHMARK(BM_PackedReadRequest)->Arg(1)->Arg(1000)->Arg(9000);

quint16 WordOf(const QByteArray& data, qint32 i) {
  return static_cast<quint16>(static_cast<quint8>(data.at(2 * i)) |
                              (static_cast<quint8>(data.at(2 * i + 1)) << 8));
}

// A host write of eight words with writeTarget 2: SetRegisterData queues one block, and the cycle
// sends it as eight ASCII frames, each answered. The frames are the same every time, so their
// replies are made once, from a first untimed write.
void BM_AsciiWriteEightWords(benchmark::State& state) {
  constexpr qint32 kWords = 8;
  bench::Rig rig(/*mode=*/0);
  FRENIC5000G11S_P11S& driver = *rig.driver;
  QByteArray data;
  for (qint32 i = 0; i < kWords; ++i) {
    data.append(static_cast<char>(0x10 + i));
    data.append(static_cast<char>(0x01));
  }
  const QString label = QStringLiteral("speed");
  const QString addressText = QStringLiteral("10");

  // After five write turns in a row the scheduler passes one turn (nothing else is queued), so a
  // host's poll can come back empty; it polls again.
  const auto nextFrame = [&driver]() {
    ComFrame* frame = driver.ComCommunication();
    return frame != nullptr ? frame : driver.ComCommunication();
  };

  std::vector<QByteArray> replies;
  driver.SetRegisterData(label, /*area=*/5, addressText, bench::kStation, &data, kWords, 1, 0);
  for (qint32 i = 0; i < kWords; ++i) {
    ComFrame* frame = nextFrame();
    if (frame == nullptr) {
      state.SkipWithError("the write sent fewer frames than words");
      return;
    }
    replies.push_back(testing_replies::AckFor(frame->frame, WordOf(data, i)));
    if (driver.DataCom(&replies.back(), 16)->status != 1) {
      state.SkipWithError("a prepared reply was refused");
      return;
    }
  }

  qint32 requestId = 1;
  for (auto _ : state) {
    driver.SetRegisterData(label, 5, addressText, bench::kStation, &data, kWords, 1, requestId++);
    for (qint32 i = 0; i < kWords; ++i) {
      ComFrame* frame = nextFrame();
      benchmark::DoNotOptimize(frame);
      if (frame == nullptr || driver.DataCom(&replies[static_cast<size_t>(i)], 16)->status != 1) {
        state.SkipWithError("a write frame was missing or its reply refused");
        return;
      }
    }
  }
  state.SetItemsProcessed(state.iterations() * kWords);
}
BENCHMARK(BM_AsciiWriteEightWords);

// ---- The host's queue calls.

VarInfo WriteEntry(qint32 area, qint32 address) {
  VarInfo var;
  var.originId = 1;
  var.requestId = address;
  var.access = 1;
  var.tag = 1;
  var.label = QStringLiteral("speed");
  var.addressText = QString::number(address);
  var.area = area;
  var.address = address;
  var.station = bench::kStation;
  var.count = 1;
  var.data = QByteArray("\x34\x12", 2);
  return var;
}

// A write queue of `length` one-word entries for words of areas 5 and 6, none in area 7.
void FillWriteQueue(FRENIC5000G11S_P11S& driver, qint32 length) {
  for (qint32 i = 0; i < length; ++i) {
    const VarInfo var = WriteEntry(5 + i / bench::kAreaWords, i % bench::kAreaWords);
    driver.AddListWriteVar(&var, /*plainAppend=*/1);
  }
}

// A write that matches no queued entry, added to a queue of 1023: the whole queue is searched,
// then the write is appended. Each iteration then takes it off again (a list's removeLast, a few
// nanoseconds), so every iteration meets the same 1023 entries.
void BM_AddListWriteVarNoMatch(benchmark::State& state) {
  bench::Rig rig(/*mode=*/0);
  FRENIC5000G11S_P11S& driver = *rig.driver;
  DriverProbe probe(driver);
  FillWriteQueue(driver, 1023);
  const VarInfo write = WriteEntry(/*area=*/7, /*address=*/500);
  for (auto _ : state) {
    const qint32 length = driver.AddListWriteVar(&write, /*plainAppend=*/0);
    if (length != 1024) {
      state.SkipWithError("the write was not appended");
      break;
    }
    probe.DropLastWrite();
  }
  state.counters["queued"] = static_cast<double>(probe.WriteVarList().size());
}
BENCHMARK(BM_AddListWriteVarNoMatch);

// The same search on a full queue (1024 entries): nothing matches and nothing is added.
void BM_AddListWriteVarNoMatchFullQueue(benchmark::State& state) {
  bench::Rig rig(/*mode=*/0);
  FRENIC5000G11S_P11S& driver = *rig.driver;
  FillWriteQueue(driver, 1024);
  const VarInfo write = WriteEntry(/*area=*/7, /*address=*/500);
  for (auto _ : state) {
    benchmark::DoNotOptimize(driver.AddListWriteVar(&write, /*plainAppend=*/0));
  }
}
BENCHMARK(BM_AddListWriteVarNoMatchFullQueue);

// A new value for the newest queued write: the search runs to the last entry, which it replaces.
void BM_AddListWriteVarReplacesLast(benchmark::State& state) {
  bench::Rig rig(/*mode=*/0);
  FRENIC5000G11S_P11S& driver = *rig.driver;
  FillWriteQueue(driver, 1023);
  const VarInfo write = WriteEntry(/*area=*/6, /*address=*/22);
  for (auto _ : state) {
    benchmark::DoNotOptimize(driver.AddListWriteVar(&write, /*plainAppend=*/0));
  }
}
BENCHMARK(BM_AddListWriteVarReplacesLast);

// The read list rebuilt from 90 host variables of 100 words each: 9000 entries.
void BM_ReCreatReadVarList(benchmark::State& state) {
  bench::Rig rig(/*mode=*/0);
  FRENIC5000G11S_P11S& driver = *rig.driver;
  bench::HostList hostList(bench::kAreas * bench::kAreaWords);
  for (auto _ : state) {
    if (driver.ReCreatReadVarList(&hostList.list) != bench::kAreas * bench::kAreaWords) {
      state.SkipWithError("the rebuilt list has the wrong length");
      break;
    }
  }
  state.SetItemsProcessed(state.iterations() * bench::kAreas * bench::kAreaWords);
}
BENCHMARK(BM_ReCreatReadVarList);

// ---- The host's read of the register store.

// 100 words from the middle of an area into the host's buffer, which it keeps between calls.
void BM_GetRegisterData100Words(benchmark::State& state) {
  bench::Rig rig(/*mode=*/0);
  FRENIC5000G11S_P11S& driver = *rig.driver;
  const QString addressText = QStringLiteral("400");
  QByteArray out;
  for (auto _ : state) {
    benchmark::DoNotOptimize(driver.GetRegisterData(/*area=*/2, addressText, &out, 100));
    benchmark::DoNotOptimize(out.data());
  }
  if (out.size() != 200) state.SkipWithError("GetRegisterData gave the wrong size");
  state.SetItemsProcessed(state.iterations() * 100);
}
BENCHMARK(BM_GetRegisterData100Words);

}  // namespace
