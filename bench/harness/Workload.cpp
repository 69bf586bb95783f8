/*
 * Generates tagged records on producer threads and has a DeliverySink judge what the subject
 * delivered. RunProducers measures throughput: its threads wait for a common go signal and push
 * while the worker delivers. CheckOrder tests ordering instead: it blocks the worker on one
 * record, queues everything else and then lets it run. Both prepare the sink before the first
 * push, number the records without gaps from 0 and join their producers before asking the sink for
 * its verdict.
 */
#include "harness/Workload.h"

#include "harness/Clock.h"

#include <atomic>
#include <string>
#include <thread>

namespace Vantu::Bench {

namespace {

// With 5 sources and 2 producers, producer 0 gets 0, 2, 4 and producer 1 gets 1, 3. With 2 sources
// and 4 producers each gets 0 and 1.
std::vector<uint32_t> SourcesOf(uint32_t producer, const ProducerPlan& plan) {
  std::vector<uint32_t> own;
  for (uint32_t s = 0; s < plan.sources; ++s) {
    if (plan.sources < plan.producers || s % plan.producers == producer) own.push_back(s);
  }
  return own;
}

// Pushes one producer's records. `firstSerial` is the serial of its first
// record; serials of the producers do not overlap.
void Produce(Subject& subject, DeliverySink& sink, Backlog* backlog,
             const std::vector<StreamId>& ids, const ProducerPlan& plan, uint32_t producer,
             uint64_t firstSerial, int64_t startNs, const std::atomic<int>& go) {
  const std::vector<uint32_t> own = SourcesOf(producer, plan);
  if (plan.pin != nullptr && !PinThisThread(plan.pin->ProducerCpu(producer))) {
    sink.Fail("producer " + std::to_string(producer) + " could not be bound to its CPU");
    return;
  }
  while (go.load(std::memory_order_acquire) == 0) go.wait(0, std::memory_order_acquire);
  const bool paced = plan.rate > 0;
  if (paced) UseFineTimerSlack();
  // At a rate of 1,000,000 with 4 producers, each pushes every 4000 ns, and the phases 0, 1000,
  // 2000 and 3000 ns spread their pushes evenly.
  const double perProducer = plan.rate / plan.producers;
  const double intervalNs = paced ? 1e9 / perProducer : 0;
  const double phaseNs = paced ? intervalNs * producer / plan.producers : 0;
  uint64_t serial = firstSerial;
  uint64_t k = 0;
  for (uint64_t round = 0; round < plan.rounds; ++round) {
    for (uint32_t source : own) {
      if (backlog != nullptr && !backlog->Acquire(producer)) return;
      RecordTag tag;
      tag.serial = serial++;
      tag.source = source;
      tag.sequence = static_cast<uint32_t>(round);
      tag.producer = producer;
      Stream* record = NewRecord(ids[source], static_cast<int64_t>(round), tag);
      if (paced) {
        // Deadlines count from startNs and not from the previous push, so one late push does not
        // shift the later ones. The record is stamped with the actual time after the sleep.
        const int64_t deadline = startNs + static_cast<int64_t>(phaseNs + intervalNs * k++);
        if (NowNs() < deadline) SleepUntilNs(deadline);
        SetPushTime(record, NowNs());
      }
      if (!subject.Push(record)) {
        // A refused record still belongs to this thread, and the backlog slot acquired for it must
        // be given back.
        DeleteRecord(record);
        if (backlog != nullptr) backlog->Release(producer);
        sink.Fail("a push was refused");
        return;
      }
    }
  }
}

}  // namespace

// For 10 rounds, 5 sources and 2 producers give 50 records, but 2 sources and 4 producers give 80,
// since each producer then pushes both sources.
uint64_t RecordCount(const ProducerPlan& plan) {
  const uint64_t perRound =
      plan.sources < plan.producers ? uint64_t{plan.sources} * plan.producers : plan.sources;
  return perRound * plan.rounds;
}

bool RunProducers(Subject& subject, DeliverySink& sink, const std::vector<StreamId>& ids,
                  const ProducerPlan& plan, bool ordered, bool recordLatency, Measured& measured,
                  std::string& error) {
  Backlog backlog;
  backlog.Reset(plan.producers, plan.backlog);
  Backlog* bound = plan.backlog > 0 ? &backlog : nullptr;

  DeliveryPlan delivery;
  delivery.records = RecordCount(plan);
  delivery.sources = plan.sources;
  delivery.producers = plan.producers;
  delivery.perSourceOrder = ordered;
  delivery.recordLatency = recordLatency;
  sink.Prepare(delivery, bound);

  std::atomic<int> go{0};
  std::vector<std::thread> producers;
  uint64_t firstSerial = 0;
  // Paced producers start a little after the go signal so that none of them
  // begins behind its schedule.
  const int64_t startNs = NowNs() + 20000000;
  for (uint32_t p = 0; p < plan.producers; ++p) {
    // Each producer gets its own block of serials: with 5 sources, 2 producers and 10 rounds,
    // producer 0 uses 0 to 29 and producer 1 uses 30 to 49.
    const uint64_t mine = SourcesOf(p, plan).size() * plan.rounds;
    producers.emplace_back(Produce, std::ref(subject), std::ref(sink), bound, std::cref(ids),
                           std::cref(plan), p, firstSerial, startNs, std::cref(go));
    firstSerial += mine;
  }
  // Read after the threads are created, so that creating them is not measured.
  const double cpu0 = ProcessCpuSeconds();
  const int64_t t0 = NowNs();
  go.store(1, std::memory_order_release);
  go.notify_all();
  const double budgetSeconds = plan.rate > 0 ? delivery.records / plan.rate + 60 : 120;
  const bool arrived = sink.WaitAll(static_cast<int>(budgetSeconds * 1000));
  const int64_t t1 = NowNs();
  const double cpu1 = ProcessCpuSeconds();
  // A producer may still be waiting for a backlog slot that no delivery will return; without the
  // abort the join could hang.
  if (!arrived) backlog.Abort();
  for (std::thread& t : producers) t.join();

  measured.records = delivery.records;
  // Paced runs count from the first deadline, which leaves out the lead time before it.
  measured.seconds = static_cast<double>(t1 - (plan.rate > 0 ? startNs : t0)) * 1e-9;
  measured.cpuSeconds = cpu1 - cpu0;
  return sink.Verify(error);
}

bool CheckOrder(Subject& subject, DeliverySink& sink, const std::vector<StreamId>& ids,
                uint32_t sources, uint32_t producers, uint64_t rounds, bool ordered,
                std::string& error, const CpuLayout* pin) {
  // The first record, pushed alone, is held at the gate; with several sources
  // and producers each producer keeps to its own sources, so every queue
  // holds its records in timestamp order.
  const uint32_t used = sources >= producers ? producers : 1;
  DeliveryPlan delivery;
  // One more than the rounds hold, for the gate record: 3 sources and 10 rounds give 31, with
  // serial 30 for the gate.
  delivery.records = uint64_t{sources} * rounds + 1;
  delivery.sources = sources;
  delivery.producers = used;
  delivery.perSourceOrder = ordered;
  delivery.totalOrder = ordered;
  // No backlog bound: nothing is delivered while the gate is closed, so a bound could block the
  // producers for good.
  sink.Prepare(delivery, nullptr);
  sink.ArmGate();

  // The gate record: serial `last`, a source of producer 0 stamped before
  // all others.
  RecordTag gateTag;
  gateTag.serial = delivery.records - 1;
  gateTag.source = 0;
  gateTag.sequence = 0;
  Stream* gate = NewRecord(ids[0], -1, gateTag);
  if (!subject.Push(gate)) {
    DeleteRecord(gate);
    error = "a push was refused";
    return false;
  }
  // The worker must be inside the sink before more is pushed, or it could deliver records while
  // the queues are still filling.
  if (!sink.WaitGateHeld(10000)) {
    error = "the first record was not delivered";
    return false;
  }
  ProducerPlan plan;
  plan.sources = sources;
  plan.producers = used;
  plan.rounds = rounds;
  plan.pin = pin;
  std::vector<std::thread> threads;
  uint64_t firstSerial = 0;
  for (uint32_t p = 0; p < used; ++p) {
    // p and firstSerial are captured by value because the loop changes them while the threads run.
    threads.emplace_back([&, p, firstSerial] {
      if (pin != nullptr && !PinThisThread(pin->ProducerCpu(p))) {
        sink.Fail("producer " + std::to_string(p) + " could not be bound to its CPU");
        return;
      }
      const std::vector<uint32_t> own = SourcesOf(p, plan);
      uint64_t serial = firstSerial;
      for (uint64_t round = 0; round < rounds; ++round) {
        for (uint32_t source : own) {
          RecordTag tag;
          tag.serial = serial++;
          tag.source = source;
          // Producer 0's source 0 already delivered sequence 0 (the gate).
          tag.sequence = static_cast<uint32_t>(round) + ((source == 0 && p == 0) ? 1 : 0);
          tag.producer = p;
          Stream* record = NewRecord(ids[source], static_cast<int64_t>(round), tag);
          if (!subject.Push(record)) {
            DeleteRecord(record);
            sink.Fail("a push was refused");
            return;
          }
        }
      }
    });
    firstSerial += SourcesOf(p, plan).size() * rounds;
  }
  // All records must be queued before the gate opens; otherwise the order would depend on thread
  // timing.
  for (std::thread& t : threads) t.join();
  sink.OpenGate();
  sink.WaitAll(60000);
  return sink.Verify(error);
}

}  // namespace Vantu::Bench
