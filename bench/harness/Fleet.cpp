/*
 * Runs many ordered queues side by side behind one interface, so a workload can start, feed and
 * stop either kind the same way. MakeFleet picks the kind, Start ties session i to sinks[i], and
 * Push uses the same zero-based index. Sinks are passed on as raw pointers and stay owned by the
 * caller, so they must outlive the running queues.
 */
#include "harness/Fleet.h"

#include "peers/NaiveOrderedQueue.h"

#include <Vantu/AudioMediaClientController.h>
#include <Vantu/Result.h>

#include <fstream>
#include <list>

namespace Vantu::Bench {

namespace {

class ControllerFleet final : public Fleet {
 public:
  ~ControllerFleet() override { Stop(); }

  bool Start(const std::vector<std::unique_ptr<DeliverySink>>& sinks, std::string& error) override {
    // Sized once up front: the controller gets the address of each element, and growing the vector
    // later would move them.
    observers = std::vector<SinkObserver>(sinks.size());
    std::list<Guid> outputs;
    for (size_t i = 0; i < sinks.size(); ++i) {
      observers[i].sink = sinks[i].get();
      // Controller ids are the index plus one, so sinks[0] is id 1; Push must add the same offset.
      const uint64_t id = i + 1;
      int r = controller.AddAudioMediaClient(id, &observers[i]);
      if (r == ResultOk) r = controller.StartAudioMediaClient(id, 0, 0, outputs);
      if (r != ResultOk) {
        error = "session " + std::to_string(id) + " could not start: " + std::to_string(r);
        return false;
      }
      ++count;
    }
    return true;
  }

  bool Push(uint32_t session, Stream* record) override {
    return controller.PushStream(uint64_t{session} + 1, record) == ResultOk;
  }

  void Stop() override {
    controller.StopAllAudioMediaClient();
    controller.RemoveAllAudioMediaClient();
    count = 0;
  }

 private:
  // Declared before the controller, so it is destroyed after it.
  std::vector<SinkObserver> observers;
  AudioMediaClientController controller;
  size_t count = 0;
};

class NaiveFleet final : public Fleet {
 public:
  bool Start(const std::vector<std::unique_ptr<DeliverySink>>& sinks,
             std::string& /*error*/) override {
    for (const auto& sink : sinks) {
      queues.push_back(std::make_unique<NaiveOrderedQueue>(sink.get()));
      queues.back()->Start();
    }
    return true;
  }

  bool Push(uint32_t session, Stream* record) override {
    queues[session]->Push(record);
    return true;
  }

  void Stop() override { queues.clear(); }

 private:
  std::vector<std::unique_ptr<NaiveOrderedQueue>> queues;
};

}  // namespace

std::unique_ptr<Fleet> MakeFleet(SubjectKind kind) {
  if (kind == SubjectKind::Controller) return std::make_unique<ControllerFleet>();
  if (kind == SubjectKind::Naive) return std::make_unique<NaiveFleet>();
  // Any other kind gives null, which the caller must check for.
  return nullptr;
}

double ResidentAnonKiB() {
  std::ifstream status("/proc/self/status");
  std::string key;
  while (status >> key) {
    if (key == "RssAnon:") {
      double kib = 0;
      status >> kib;
      return kib;
    }
    // Drops the rest of the line, so the next key read is a line's first word.
    status.ignore(4096, '\n');
  }
  return 0;
}

}  // namespace Vantu::Bench
