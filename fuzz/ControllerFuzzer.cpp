// A controller driven by arbitrary operation sequences, checked step by step
// against a model of its sessions and output holdings written here from the
// controller's rules.
//
// The input is read as at most MaxOperations operations. Each is an opcode
// byte (taken modulo the number of operations) and an argument byte a; start
// and partial stop take a list byte l as well:
//   0 add          a: session (bits 0-1), null observer (bit 2)
//   1 remove       a: session
//   2 remove all
//   3 start        a: session (bits 0-1), talk (bits 2-3), to-server (bits 4-5); l: list
//   4 partial stop a, l as for start
//   5 whole stop   a: session
//   6 stop all
//   7 get list     a: session
//   8 push         a: session (bits 0-1), record kind ((a >> 2) % 5)
// Sessions are 1, 2, 3 and 0 (which no add accepts); talk and to-server
// values 0, 1, 7 and -1. A list byte l holds l & 3 outputs, of the four
// outputs A < B < C < D, named by its bit pairs 2-3, 4-5 and 6-7, in that
// order (so lists may be unordered and hold duplicates).
//
// After every operation its result and, for every session, GetAudioMediaClient,
// IsTalk, IsToServer, IsStartedAudioMediaClient and GetAudioOutList agree with
// the model, and so does the holder of every output, observed through
// StartAudioMediaClient of a probe session that was added without an observer:
// its start is refused with ResultFailed exactly when another session id
// holds an output it names, and otherwise fails in the client's Start with
// ResultInvalidParam, which changes no holding and starts no worker.
#include "FuzzSupport.h"

#include <Vantu/AudioMediaClientController.h>
#include <Vantu/AudioMediaClientObserver.h>
#include <Vantu/Result.h>
#include <Vantu/Watermarker.h>

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <iterator>
#include <list>
#include <map>
#include <vector>

namespace {

using namespace VantuFuzz;

// Every start that succeeds on a stopped client starts a worker thread:
// bounded so that an input stays fast.
constexpr size_t MaxOperations = 64;
constexpr size_t OperationCount = 9;

constexpr uint64_t Sessions[4] = {1, 2, 3, 0};
constexpr uint64_t ProbeSession = 0xF00D;
constexpr int Flags[4] = {0, 1, 7, -1};
constexpr size_t OutputCount = 4;

// Outputs that differ in Data1 only, so that their Guid order is their
// index order.
Vantu::Guid OutputGuid(int index) {
  return Vantu::Guid{0xA0000001u + static_cast<uint32_t>(index),
                     0x0B0B,
                     0x4C4C,
                     {0x8D, 0x8D, 0, 0, 0, 0, 0, 0x5A}};
}

std::list<Vantu::Guid> ToGuids(const std::vector<int>& outputs) {
  std::list<Vantu::Guid> guids;
  for (int output : outputs) guids.push_back(OutputGuid(output));
  return guids;
}

std::vector<int> ListOf(uint8_t l) {
  std::vector<int> outputs;
  for (int i = 0; i < (l & 3); ++i) outputs.push_back((l >> (2 + 2 * i)) & 3);
  return outputs;
}

// Counts deliveries; any worker thread.
class CountingObserver final : public Vantu::AudioMediaClientObserver {
 public:
  void OnStream(Vantu::AudioMediaClient* client, Vantu::Stream* record) override {
    FUZZ_CHECK(client != nullptr && record != nullptr);
    FUZZ_CHECK(record->mediaType == Vantu::MediaTypeAudio);
    delivered.fetch_add(1, std::memory_order_relaxed);
  }
  std::atomic<uint64_t> delivered{0};
};

// The kinds of record a push op hands over.
enum class RecordKind { Plain, Stamped, Damaged, Video, Null };

// A small audio record in a block of exactly its size; null for Null.
RecordPtr MakeRecord(RecordKind kind, uint64_t serial) {
  if (kind == RecordKind::Null) return nullptr;
  const size_t payload = 4;
  std::vector<uint8_t> bytes(Vantu::StreamHeaderSize + payload + Vantu::WatermarkExtSize, 0);
  auto* r = reinterpret_cast<Vantu::Stream*>(bytes.data());
  r->magic = Vantu::StreamMagic;
  r->mediaType = kind == RecordKind::Video ? Vantu::MediaTypeVideo : Vantu::MediaTypeAudio;
  r->streamId.guid.Data1 = 0x5EED;
  r->timestamp = static_cast<int64_t>(serial);
  r->dataSize = payload;
  std::memcpy(bytes.data() + Vantu::StreamHeaderSize, &serial, payload);
  if (kind == RecordKind::Stamped || kind == RecordKind::Damaged) {
    FUZZ_CHECK(Vantu::StampWatermark(r, bytes.size()) == Vantu::ResultOk);
    if (kind == RecordKind::Damaged) bytes[Vantu::StreamHeaderSize] ^= 0x80;
  }
  return CopyRecord(bytes.data(), static_cast<size_t>(Vantu::StreamTotalSize(r)));
}

// The controller's bookkeeping as its rules state it.
class Model {
 public:
  struct Session {
    int talk = 0;
    int toServer = 0;
    std::vector<int> outputs;
    bool started = false;
    bool hasObserver = true;
  };

  int Add(uint64_t id, bool hasObserver) {
    if (id == 0) return Vantu::ResultInvalidParam;
    if (sessions.count(id) != 0) return Vantu::ResultOk;
    Session s;
    s.hasObserver = hasObserver;
    sessions[id] = s;
    return Vantu::ResultOk;
  }

  // The holdings of a removed session stay recorded.
  void Remove(uint64_t id) { sessions.erase(id); }
  void RemoveAll() { sessions.clear(); }

  int Start(uint64_t id, int talk, int toServer, const std::vector<int>& outputs) {
    ReleaseAll(id);
    auto it = sessions.find(id);
    if (it == sessions.end()) return Vantu::ResultNotFound;
    for (int g : outputs) {
      auto held = holders.find(g);
      if (held != holders.end() && held->second != id) return Vantu::ResultFailed;
    }
    Session& s = it->second;
    s.talk = talk;
    s.toServer = toServer;
    s.outputs = outputs;
    if (!s.hasObserver) return Vantu::ResultInvalidParam;
    s.started = true;
    for (int g : outputs) holders[g] = id;
    return Vantu::ResultOk;
  }

  void PartialStop(uint64_t id, int talk, int toServer, const std::vector<int>& outputs) {
    auto it = sessions.find(id);
    if (it != sessions.end()) {
      Session& s = it->second;
      if (talk != 0) s.talk = 0;
      if (toServer != 0) s.toServer = 0;
      // One ordered merge: the output indexes are in Guid order.
      std::vector<int> remaining;
      size_t a = 0, b = 0;
      while (a < s.outputs.size() && b < outputs.size()) {
        if (s.outputs[a] < outputs[b]) {
          remaining.push_back(s.outputs[a++]);
        } else if (outputs[b] < s.outputs[a]) {
          ++b;
        } else {
          ++a;
          ++b;
        }
      }
      remaining.insert(remaining.end(), s.outputs.begin() + static_cast<std::ptrdiff_t>(a),
                       s.outputs.end());
      s.outputs = remaining;
      if (s.talk == 0 && s.toServer == 0 && s.outputs.empty()) s.started = false;
    }
    for (int g : outputs) {
      auto held = holders.find(g);
      if (held != holders.end() && held->second == id) holders.erase(held);
    }
  }

  void Stop(uint64_t id) {
    auto it = sessions.find(id);
    if (it != sessions.end()) {
      it->second.talk = 0;
      it->second.toServer = 0;
      it->second.outputs.clear();
      it->second.started = false;
    }
    ReleaseAll(id);
  }

  void StopAll() {
    for (auto& entry : sessions) entry.second.started = false;
    holders.clear();
  }

  // A push: unregistered 128; a null record 104 before anything else; not
  // started 124; not audio 104; a watermark that fails 1709; else taken.
  int Push(uint64_t id, RecordKind kind) const {
    auto it = sessions.find(id);
    if (it == sessions.end()) return Vantu::ResultNotFound;
    if (kind == RecordKind::Null) return Vantu::ResultInvalidParam;
    if (!it->second.started) return Vantu::ResultNotStarted;
    if (kind == RecordKind::Video) return Vantu::ResultInvalidParam;
    if (kind == RecordKind::Damaged) return Vantu::ResultStreamDamaged;
    return Vantu::ResultOk;
  }

  const Session* Find(uint64_t id) const {
    auto it = sessions.find(id);
    return it == sessions.end() ? nullptr : &it->second;
  }
  bool IsHeld(int output) const { return holders.count(output) != 0; }

 private:
  void ReleaseAll(uint64_t id) {
    for (auto it = holders.begin(); it != holders.end();) {
      it = it->second == id ? holders.erase(it) : std::next(it);
    }
  }

  std::map<uint64_t, Session> sessions;
  std::map<int, uint64_t> holders;  // output index -> session id
};

void CheckAgainstModel(Vantu::AudioMediaClientController& controller, const Model& model) {
  for (uint64_t id : Sessions) {
    const Model::Session* s = model.Find(id);
    FUZZ_CHECK(controller.GetAudioMediaClient(id, nullptr) ==
               (s != nullptr ? Vantu::ResultOk : Vantu::ResultNotFound));
    FUZZ_CHECK(controller.IsTalk(id) == (s != nullptr ? s->talk : 0));
    FUZZ_CHECK(controller.IsToServer(id) == (s != nullptr ? s->toServer : 0));
    const int started = controller.IsStartedAudioMediaClient(id);
    if (s == nullptr) {
      FUZZ_CHECK(started == Vantu::ResultNotFound);
    } else {
      FUZZ_CHECK((started != 0) == s->started);
    }
    // A list that GetAudioOutList must replace, or leave alone.
    const std::list<Vantu::Guid> before = ToGuids({3, 0, 3});
    std::list<Vantu::Guid> list = before;
    const int got = controller.GetAudioOutList(id, list);
    if (s == nullptr) {
      FUZZ_CHECK(got == Vantu::ResultNotFound && list == before);
    } else {
      FUZZ_CHECK(got == Vantu::ResultOk && list == ToGuids(s->outputs));
    }
  }
  for (size_t g = 0; g < OutputCount; ++g) {
    std::list<Vantu::Guid> probe = {OutputGuid(static_cast<int>(g))};
    const int result = controller.StartAudioMediaClient(ProbeSession, 0, 0, probe);
    FUZZ_CHECK(result == (model.IsHeld(static_cast<int>(g)) ? Vantu::ResultFailed
                                                            : Vantu::ResultInvalidParam));
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  CountingObserver observer;
  uint64_t accepted = 0;
  {
    Vantu::AudioMediaClientController controller;
    Model model;
    FUZZ_CHECK(controller.AddAudioMediaClient(ProbeSession, nullptr) == Vantu::ResultOk);
    ByteReader in(data, size);

    for (size_t n = 0; n < MaxOperations && !in.AtEnd(); ++n) {
      const uint8_t op = static_cast<uint8_t>(in.U8() % OperationCount);
      const uint8_t a = in.U8();
      const uint64_t id = Sessions[a & 3];
      const int talk = Flags[(a >> 2) & 3];
      const int toServer = Flags[(a >> 4) & 3];
      switch (op) {
        case 0: {
          const bool withObserver = (a & 4) == 0;
          const int expected = model.Add(id, withObserver);
          FUZZ_CHECK(controller.AddAudioMediaClient(id, withObserver ? &observer : nullptr) ==
                     expected);
          break;
        }
        case 1:
          model.Remove(id);
          controller.RemoveAudioMediaClient(id);
          break;
        case 2:
          model.RemoveAll();
          controller.RemoveAllAudioMediaClient();
          // The probe session went too; it holds nothing, so adding it again
          // changes no holding.
          FUZZ_CHECK(controller.AddAudioMediaClient(ProbeSession, nullptr) == Vantu::ResultOk);
          break;
        case 3: {
          const std::vector<int> outputs = ListOf(in.U8());
          std::list<Vantu::Guid> guids = ToGuids(outputs);
          const int expected = model.Start(id, talk, toServer, outputs);
          FUZZ_CHECK(controller.StartAudioMediaClient(id, talk, toServer, guids) == expected);
          FUZZ_CHECK(guids == ToGuids(outputs));  // only read
          break;
        }
        case 4: {
          const std::vector<int> outputs = ListOf(in.U8());
          std::list<Vantu::Guid> guids = ToGuids(outputs);
          model.PartialStop(id, talk, toServer, outputs);
          controller.StopAudioMediaClient(id, talk, toServer, guids);
          FUZZ_CHECK(guids == ToGuids(outputs));
          break;
        }
        case 5:
          model.Stop(id);
          controller.StopAudioMediaClient(id);
          break;
        case 6:
          model.StopAll();
          controller.StopAllAudioMediaClient();
          break;
        case 7:
          // Checked below with every other query.
          break;
        case 8: {
          const auto kind = static_cast<RecordKind>((a >> 2) % 5);
          RecordPtr record = MakeRecord(kind, n);
          const int expected = model.Push(id, kind);
          const int result = controller.PushStream(id, record.get());
          FUZZ_CHECK(result == expected);
          if (result == Vantu::ResultOk) {
            static_cast<void>(record.release());  // the client's now
            ++accepted;
          }
          break;
        }
        default:
          FUZZ_CHECK(false);
      }
      CheckAgainstModel(controller, model);
    }
  }
  // Every worker has ended with the controller. Records still queued at a
  // stop are released undelivered; none is delivered twice.
  FUZZ_CHECK(observer.delivered.load() <= accepted);
  return 0;
}
