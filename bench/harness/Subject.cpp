/*
 * Puts the library's client and controller and the two peer queues behind the Subject interface,
 * so that one workload can drive any of them. MakeSubject picks the adapter, Start brings up the
 * queue and its worker, Push passes records on and Stop tears the queue down. The library subjects
 * reach the RecordSink through a SinkObserver, whose sink is set before the worker starts; the
 * peers take the sink directly. Push may be called only between a successful Start and Stop.
 */
#include "harness/Subject.h"

#include "peers/NaiveOrderedQueue.h"
#include "peers/UnorderedQueue.h"

#include <Vantu/AudioMediaClientController.h>
#include <Vantu/AudioMediaClientImpl.h>
#include <Vantu/AudioMediaClientObserver.h>
#include <Vantu/AudioMediaClientStats.h>
#include <Vantu/Result.h>

#include <list>

namespace Vantu::Bench {

const char* SubjectName(SubjectKind kind) {
  switch (kind) {
    case SubjectKind::Client:
      return "client";
    case SubjectKind::Controller:
      return "controller";
    case SubjectKind::Naive:
      return "naive";
    case SubjectKind::Unordered:
      return "unordered";
    case SubjectKind::ClientWindow:
      return "client-window";
  }
  return "?";
}

// The client with an ordering window counts as ordered too.
bool IsOrdered(SubjectKind kind) { return kind != SubjectKind::Unordered; }

namespace {

class ClientSubject final : public Subject {
 public:
  explicit ClientSubject(uint64_t windowMicroseconds = 0) : windowUs(windowMicroseconds) {}
  ~ClientSubject() override { Stop(); }

  bool Start(RecordSink* sink, std::string& error) override {
    observer.sink = sink;
    AudioMediaClient* made = nullptr;
    int r = CreateAudioMediaClient(made);
    if (r != ResultOk) {
      error = "CreateAudioMediaClient returned " + std::to_string(r);
      return false;
    }
    // From here the unique_ptr owns the client, so the failure paths below only reset it.
    client.reset(made);
    client->SetObserver(&observer);
    // Start is tried only after Create succeeded, and r keeps the code of the call that failed.
    if ((r = client->Create(1)) != ResultOk || (r = client->Start()) != ResultOk) {
      error = "client Create/Start returned " + std::to_string(r);
      client.reset();
      return false;
    }
    if (windowUs != 0 &&
        (r = SetAudioMediaClientOrderingWindow(client.get(), windowUs)) != ResultOk) {
      error = "SetAudioMediaClientOrderingWindow returned " + std::to_string(r);
      client.reset();
      return false;
    }
    return true;
  }

  bool Push(Stream* record) override { return client->PushStream(record) == ResultOk; }

  // The reset leaves client null, so a second call, such as the destructor's, does nothing.
  void Stop() override {
    if (client) {
      client->Stop();
      client.reset();
    }
  }

 private:
  const uint64_t windowUs;
  SinkObserver observer;
  std::unique_ptr<AudioMediaClient> client;
};

// Drives a single session of its own controller. Members are destroyed in reverse order, so the
// controller goes before the observer that it delivers to.
class ControllerSubject final : public Subject {
 public:
  ~ControllerSubject() override { Stop(); }

  bool Start(RecordSink* sink, std::string& error) override {
    observer.sink = sink;
    int r = controller.AddAudioMediaClient(sessionId, &observer);
    if (r != ResultOk) {
      error = "AddAudioMediaClient returned " + std::to_string(r);
      return false;
    }
    std::list<Guid> outputs;
    r = controller.StartAudioMediaClient(sessionId, 0, 0, outputs);
    if (r != ResultOk) {
      error = "StartAudioMediaClient returned " + std::to_string(r);
      // Undoes the registration here, because started is still false and Stop would skip it.
      controller.RemoveAudioMediaClient(sessionId);
      return false;
    }
    started = true;
    return true;
  }

  bool Push(Stream* record) override {
    return controller.PushStream(sessionId, record) == ResultOk;
  }

  void Stop() override {
    if (started) {
      controller.StopAudioMediaClient(sessionId);
      controller.RemoveAudioMediaClient(sessionId);
      started = false;
    }
  }

 private:
  const uint64_t sessionId = 1;
  SinkObserver observer;
  AudioMediaClientController controller;
  bool started = false;
};

// Accepts every record. Resetting the queue runs its destructor, which joins the worker and frees
// what is still queued.
class NaiveSubject final : public Subject {
 public:
  bool Start(RecordSink* sink, std::string& /*error*/) override {
    queue = std::make_unique<NaiveOrderedQueue>(sink);
    queue->Start();
    return true;
  }
  bool Push(Stream* record) override {
    queue->Push(record);
    return true;
  }
  void Stop() override { queue.reset(); }

 private:
  std::unique_ptr<NaiveOrderedQueue> queue;
};

class UnorderedSubject final : public Subject {
 public:
  bool Start(RecordSink* sink, std::string& /*error*/) override {
    queue = std::make_unique<UnorderedQueue>(sink);
    queue->Start();
    return true;
  }
  bool Push(Stream* record) override {
    queue->Push(record);
    return true;
  }
  void Stop() override { queue.reset(); }

 private:
  std::unique_ptr<UnorderedQueue> queue;
};

}  // namespace

// The subject comes back unstarted. Client and ClientWindow share one class: a window of 0 skips
// the ordering-window call in Start.
std::unique_ptr<Subject> MakeSubject(SubjectKind kind) {
  switch (kind) {
    case SubjectKind::Client:
      return std::make_unique<ClientSubject>();
    case SubjectKind::Controller:
      return std::make_unique<ControllerSubject>();
    case SubjectKind::Naive:
      return std::make_unique<NaiveSubject>();
    case SubjectKind::Unordered:
      return std::make_unique<UnorderedSubject>();
    case SubjectKind::ClientWindow:
      return std::make_unique<ClientSubject>(WindowMicros);
  }
  return nullptr;
}

}  // namespace Vantu::Bench
