// The cost of one push, two ways, as the number of sources grows:
//
//   pushcost/host/<subject>/<sources>
//       what the host's thread pays for PushStream (or the peer's Push) while
//       the subject's worker is parked inside the callback: nothing competes
//       for the subject's locks or cache lines during the timed pushes, and
//       the worker drains them between the timed batches.
//   pushcost/manager/<sources>
//       the stream manager alone (CreateAudioStreamMgr), every source with
//       one record queued; each timed batch of pushes is followed by an
//       untimed batch of pops that keeps the manager's size constant. Since
//       the client's worker orders the records, this is the worker's share
//       of a record, not the host's.
//
// Pushes go round-robin over the sources, timestamps grow by one per record.
#include "harness/Clock.h"
#include "harness/Options.h"
#include "harness/Record.h"
#include "harness/Subject.h"

#include <Vantu/Result.h>
#include <Vantu/StreamMgr.h>

#include <benchmark/benchmark.h>

#include <atomic>
#include <memory>
#include <string>

namespace Vantu::Bench {

namespace {

constexpr uint32_t Batch = 1024;

// Holds the worker inside the callback: the record with delivery number n
// (from 1) is held until Allow has let n - 1 records pass.
class ParkingSink final : public RecordSink {
 public:
  void OnRecord(Stream* /*record*/) override {
    const uint64_t n = delivered.fetch_add(1, std::memory_order_acq_rel) + 1;
    delivered.notify_all();
    uint64_t passed = allowed.load(std::memory_order_acquire);
    while (n > passed) {
      allowed.wait(passed, std::memory_order_acquire);
      passed = allowed.load(std::memory_order_acquire);
    }
  }
  void Allow(uint64_t count) {
    allowed.fetch_add(count, std::memory_order_acq_rel);
    allowed.notify_all();
  }
  // Waits until `count` records have reached the callback.
  void WaitDelivered(uint64_t count) {
    uint64_t seen = delivered.load(std::memory_order_acquire);
    while (seen < count) {
      delivered.wait(seen, std::memory_order_acquire);
      seen = delivered.load(std::memory_order_acquire);
    }
  }

 private:
  std::atomic<uint64_t> delivered{0};
  std::atomic<uint64_t> allowed{0};
};

void HostPushCost(benchmark::State& state, SubjectKind kind, uint32_t sources) {
  const std::vector<StreamId> ids = MakeSources(sources);
  ParkingSink sink;
  std::unique_ptr<Subject> subject = MakeSubject(kind);
  std::string error;
  if (!subject->Start(&sink, error)) {
    state.SkipWithError(error.c_str());
    return;
  }
  int64_t nextTimestamp = 0;
  uint32_t cursor = 0;
  uint64_t pushed = 0;
  std::vector<Stream*> batch(Batch);
  auto fill = [&] {
    for (Stream*& record : batch) {
      record = NewRecord(ids[cursor], nextTimestamp++, RecordTag{});
      cursor = cursor + 1 == sources ? 0 : cursor + 1;
    }
  };
  // Pushes the batch; false (keeping the rest) when a push was refused.
  auto pushBatch = [&] {
    for (size_t k = 0; k < batch.size(); ++k) {
      if (!subject->Push(batch[k])) {
        for (; k < batch.size(); ++k) DeleteRecord(batch[k]);
        return false;
      }
    }
    pushed += batch.size();
    return true;
  };
  // The first record parks the worker. Then, untimed, one record of every
  // source passes through, so that each source is known and the subject's
  // arrays have grown before the timed batches.
  Stream* first = NewRecord(ids[0], nextTimestamp++, RecordTag{});
  if (!subject->Push(first)) {
    DeleteRecord(first);
    state.SkipWithError("a push was refused");
    return;
  }
  pushed = 1;
  sink.WaitDelivered(1);
  bool refused = false;
  for (uint32_t warm = 0; warm < sources + Batch && !refused; warm += Batch) {
    fill();
    refused = !pushBatch();
    sink.Allow(Batch);
    sink.WaitDelivered(pushed);
  }
  double pushNs = 0;
  uint64_t timed = 0;
  for (auto _ : state) {
    if (refused) break;
    fill();
    const int64_t t0 = NowNs();
    refused = !pushBatch();
    const int64_t t1 = NowNs();
    state.SetIterationTime(static_cast<double>(t1 - t0) * 1e-9);
    pushNs += static_cast<double>(t1 - t0);
    timed += Batch;
    // Untimed: the worker takes this batch and parks on the next record.
    sink.Allow(Batch);
    sink.WaitDelivered(pushed);
  }
  sink.Allow(uint64_t{1} << 62);
  subject->Stop();
  if (refused) {
    state.SkipWithError("a push was refused");
    return;
  }
  state.counters["push_ns"] = pushNs / static_cast<double>(timed);
}

struct MgrDeleter {
  void operator()(StreamMgr* mgr) const { delete mgr; }
};

void ManagerPushCost(benchmark::State& state, uint32_t sources) {
  const std::vector<StreamId> ids = MakeSources(sources);
  StreamMgr* made = nullptr;
  if (CreateAudioStreamMgr(made) != ResultOk || made == nullptr) {
    state.SkipWithError("CreateAudioStreamMgr failed");
    return;
  }
  std::unique_ptr<StreamMgr, MgrDeleter> mgr(made);
  // Every source starts with one queued record; the manager hands the
  // records back oldest first.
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
  const double minTime = GetOptions().quick ? 0.02 : 0.2;
  for (uint32_t sources : {1u, 10000u}) {
    for (SubjectKind kind : {SubjectKind::Naive, SubjectKind::Unordered, SubjectKind::Client,
                             SubjectKind::Controller}) {
      const std::string name =
          std::string("pushcost/host/") + SubjectName(kind) + "/" + std::to_string(sources);
      // A fixed count: every timed batch costs an untimed drain through the
      // worker, so a minimum time would mean thousands of them.
      benchmark::RegisterBenchmark(name.c_str(), HostPushCost, kind, sources)
          ->UseManualTime()
          ->Iterations(GetOptions().quick ? 20 : 200)
          ->Unit(benchmark::kNanosecond);
    }
  }
  for (uint32_t sources : {1u, 16u, 256u, 1024u, 10000u}) {
    const std::string name = "pushcost/manager/" + std::to_string(sources);
    benchmark::RegisterBenchmark(name.c_str(), ManagerPushCost, sources)
        ->UseManualTime()
        ->MinTime(minTime)
        ->Unit(benchmark::kNanosecond);
  }
}

}  // namespace Vantu::Bench
