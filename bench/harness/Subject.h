// The queues under comparison, behind one interface: the library's client
// (through CreateAudioMediaClient), the library's controller (through its
// PushStream), and the two peers.
#pragma once

#include <cstdint>

#include "peers/RecordSink.h"

#include <Vantu/AudioMediaClientObserver.h>
#include <Vantu/Stream.h>

#include <memory>
#include <string>

namespace Vantu::Bench {

// ClientWindow: a client with an ordering window of WindowMicros.
enum class SubjectKind { Client, Controller, Naive, Unordered, ClientWindow };
constexpr uint64_t WindowMicros = 20000;

const char* SubjectName(SubjectKind kind);
// Whether the subject promises the order across sources and within a source.
bool IsOrdered(SubjectKind kind);

// One queue with its worker, delivering into a RecordSink.
class Subject {
 public:
  virtual ~Subject() = default;
  // Starts the worker, which delivers into `sink` (borrowed until Stop).
  // False, with `error` set, when the subject could not start.
  virtual bool Start(RecordSink* sink, std::string& error) = 0;
  // True when the subject took `record`; otherwise the caller keeps it.
  // Any thread.
  virtual bool Push(Stream* record) = 0;
  // Ends the worker; records still queued are released without delivery.
  virtual void Stop() = 0;
};

std::unique_ptr<Subject> MakeSubject(SubjectKind kind);

// Hands a client's deliveries to a sink.
class SinkObserver final : public AudioMediaClientObserver {
 public:
  void OnStream(AudioMediaClient* /*client*/, Stream* record) override { sink->OnRecord(record); }
  RecordSink* sink = nullptr;
};

}  // namespace Vantu::Bench
