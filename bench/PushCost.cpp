// The cost of one push into the stream manager alone (CreateAudioStreamMgr)
// as the number of sources grows from 1 to 10,000. Every source keeps records
// queued, pushes go round-robin over the sources, and each timed batch of
// pushes is followed by an untimed batch of pops that keeps the manager's
// size constant.
#include "harness/Clock.h"
#include "harness/Options.h"
#include "harness/Record.h"

#include <Vantu/Result.h>
#include <Vantu/StreamMgr.h>

#include <benchmark/benchmark.h>

#include <memory>
#include <string>

namespace Vantu::Bench {

namespace {

constexpr uint32_t Batch = 1024;

struct MgrDeleter {
  void operator()(StreamMgr* mgr) const { delete mgr; }
};

void PushCost(benchmark::State& state, uint32_t sources) {
  const std::vector<StreamId> ids = MakeSources(sources);
  StreamMgr* made = nullptr;
  if (CreateAudioStreamMgr(made) != ResultOk || made == nullptr) {
    state.SkipWithError("CreateAudioStreamMgr failed");
    return;
  }
  std::unique_ptr<StreamMgr, MgrDeleter> mgr(made);
  // Every source starts with one queued record; timestamps grow by one per
  // record, so the manager hands the records back oldest first.
  int64_t nextTimestamp = 0;
  int64_t nextPopped = 0;
  uint32_t cursor = 0;
  for (uint32_t s = 0; s < sources; ++s) {
    if (mgr->PushStream(NewRecord(ids[s], nextTimestamp++, RecordTag{})) != ResultOk) {
      state.SkipWithError("a push was refused");
      return;
    }
  }
  std::vector<Stream*> batch(Batch);
  for (Stream*& record : batch) record = NewRecord(ids[0], 0, RecordTag{});
  double pushNs = 0;
  double popNs = 0;
  uint64_t pushes = 0;
  std::string error;
  for (auto _ : state) {
    for (Stream* record : batch) {
      record->streamId = ids[cursor];
      record->timestamp = nextTimestamp++;
      cursor = cursor + 1 == sources ? 0 : cursor + 1;
    }
    int refused = 0;
    const int64_t t0 = NowNs();
    for (Stream* record : batch) refused |= mgr->PushStream(record);
    const int64_t t1 = NowNs();
    for (Stream*& record : batch) record = mgr->PopStream();
    const int64_t t2 = NowNs();
    state.SetIterationTime(static_cast<double>(t1 - t0) * 1e-9);
    pushNs += static_cast<double>(t1 - t0);
    popNs += static_cast<double>(t2 - t1);
    pushes += Batch;
    if (refused != 0) {
      error = "a push was refused";
      break;
    }
    // The oldest records come back, in timestamp order.
    for (Stream* record : batch) {
      if (record == nullptr || record->timestamp != nextPopped++) {
        error = "records popped out of order";
        break;
      }
    }
    if (!error.empty()) break;
  }
  for (Stream* record : batch) {
    if (record != nullptr) DeleteRecord(record);
  }
  while (Stream* record = mgr->PopStream()) DeleteRecord(record);
  if (!error.empty()) {
    // Records that did not come back are lost to this run; the manager's
    // destructor releases what it still holds.
    state.SkipWithError(error.c_str());
    return;
  }
  state.counters["push_ns"] = pushNs / static_cast<double>(pushes);
  state.counters["pop_ns"] = popNs / static_cast<double>(pushes);
}

}  // namespace

void RegisterPushCost() {
  for (uint32_t sources : {1u, 16u, 256u, 1024u, 10000u}) {
    const std::string name = "pushcost/" + std::to_string(sources);
    benchmark::RegisterBenchmark(name.c_str(), PushCost, sources)
        ->UseManualTime()
        ->MinTime(GetOptions().quick ? 0.02 : 0.2)
        ->Unit(benchmark::kNanosecond);
  }
}

}  // namespace Vantu::Bench
