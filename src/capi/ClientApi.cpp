// The C interface's audio client: a handle around one AudioMediaClient and
// the observer that turns OnStream into the host's C callback.
#include <Vantu/vantu.h>

#include <Vantu/AudioMediaClient.h>
#include <Vantu/AudioMediaClientImpl.h>
#include <Vantu/AudioMediaClientObserver.h>
#include <Vantu/AudioMediaClientStats.h>
#include <Vantu/Cs.h>
#include <Vantu/CsLocker.h>
#include <Vantu/Result.h>

#include "capi/ApiGuard.h"

#include <memory>
#include <new>

namespace {

// The client's observer for as long as the handle lives. The callback and
// its user pointer change together under `cs`, which the worker holds only
// to read both, never while the callback runs.
class ClientCallbackObserver final : public Vantu::AudioMediaClientObserver {
 public:
  explicit ClientCallbackObserver(VantuClient* owner) : handle(owner) {}

  void OnStream(Vantu::AudioMediaClient*, Vantu::Stream* record) override {
    VantuClientCallback called = nullptr;
    void* calledUser = nullptr;
    {
      Vantu::CsLocker lock(cs);
      called = callback;
      calledUser = user;
    }
    if (called != nullptr) called(calledUser, handle, Vantu::CApi::ToC(record));
  }

  // Stores the pair and installs this observer on `client`, or none for a
  // null callback (so that a start without a callback is refused as the C++
  // client refuses one without observer). Under `cs`, so that concurrent
  // calls leave the pair and the installation in step.
  void Set(Vantu::AudioMediaClient& client, VantuClientCallback newCallback, void* newUser) {
    Vantu::CsLocker lock(cs);
    callback = newCallback;
    user = newUser;
    client.SetObserver(newCallback != nullptr ? this : nullptr);
  }

 private:
  VantuClient* const handle;
  Vantu::Cs cs;
  VantuClientCallback callback VANTU_GUARDED_BY(cs) = nullptr;
  void* user VANTU_GUARDED_BY(cs) = nullptr;
};

}  // namespace

struct VantuClient {
  VantuClient() : observer(this) {}

  // Declared before `client`, so that it outlives the client's worker.
  ClientCallbackObserver observer;
  // Owned; never null once the handle is handed out.
  std::unique_ptr<Vantu::AudioMediaClient> client;
};

using namespace Vantu::CApi;
using Vantu::ResultInvalidParam;

int vantu_client_new(VantuClient** client) {
  if (client == nullptr) return ResultInvalidParam;
  return GuardResult([&] {
    std::unique_ptr<VantuClient> handle(new (std::nothrow) VantuClient());
    if (handle == nullptr) return Vantu::ResultNoMemory;
    Vantu::AudioMediaClient* made = nullptr;
    const int result = Vantu::CreateAudioMediaClient(made);
    if (result != Vantu::ResultOk) return result;
    handle->client.reset(made);
    *client = handle.release();
    return Vantu::ResultOk;
  });
}

void vantu_client_delete(VantuClient* client) {
  GuardVoid([&] { delete client; });
}

int vantu_client_create(VantuClient* client, uint64_t sessionId) {
  if (client == nullptr) return ResultInvalidParam;
  return GuardResult([&] { return client->client->Create(sessionId); });
}

void vantu_client_set_observer(VantuClient* client, VantuClientCallback callback, void* user) {
  if (client == nullptr) return;
  GuardVoid([&] { client->observer.Set(*client->client, callback, user); });
}

int vantu_client_start(VantuClient* client) {
  if (client == nullptr) return ResultInvalidParam;
  return GuardResult([&] { return client->client->Start(); });
}

void vantu_client_stop(VantuClient* client) {
  if (client == nullptr) return;
  GuardVoid([&] { client->client->Stop(); });
}

void vantu_client_destroy(VantuClient* client) {
  if (client == nullptr) return;
  GuardVoid([&] { client->client->Destroy(); });
}

int vantu_client_is_created(VantuClient* client) {
  if (client == nullptr) return 0;
  return GuardValue(0, [&] { return client->client->IsCreated(); });
}

int vantu_client_is_started(VantuClient* client) {
  if (client == nullptr) return 0;
  return GuardValue(0, [&] { return client->client->IsStarted(); });
}

uint64_t vantu_client_get_session_id(VantuClient* client) {
  if (client == nullptr) return 0;
  return GuardValue<uint64_t>(0, [&] { return client->client->GetSessionId(); });
}

uint64_t vantu_client_get_media_id(VantuClient* client) {
  if (client == nullptr) return 0;
  return GuardValue<uint64_t>(0, [&] { return client->client->GetMediaId(); });
}

unsigned char vantu_client_get_media_type(VantuClient* client) {
  if (client == nullptr) return 0;
  return GuardValue<unsigned char>(0, [&] { return client->client->GetMediaType(); });
}

int vantu_client_push_stream(VantuClient* client, VantuStream* record) {
  if (client == nullptr) return ResultInvalidParam;
  return GuardResult([&] { return client->client->PushStream(ToStream(record)); });
}

int vantu_client_drain(VantuClient* client, uint32_t timeoutMilliseconds) {
  if (client == nullptr) return ResultInvalidParam;
  return GuardResult(
      [&] { return Vantu::DrainAudioMediaClient(client->client.get(), timeoutMilliseconds); });
}

int vantu_client_set_queue_limit(VantuClient* client, uint64_t maxRecords, uint64_t maxBytes) {
  if (client == nullptr) return ResultInvalidParam;
  return GuardResult([&] {
    return Vantu::SetAudioMediaClientQueueLimit(client->client.get(), maxRecords, maxBytes);
  });
}

int vantu_client_set_ordering_window(VantuClient* client, uint64_t microseconds) {
  if (client == nullptr) return ResultInvalidParam;
  return GuardResult(
      [&] { return Vantu::SetAudioMediaClientOrderingWindow(client->client.get(), microseconds); });
}

int vantu_client_get_stats(VantuClient* client, VantuClientStats* stats) {
  if (client == nullptr || stats == nullptr) return Vantu::ResultInvalidParam;
  return Vantu::CApi::GuardResult([&] {
    Vantu::AudioClientStats out{};
    const int result = Vantu::GetAudioMediaClientStats(client->client.get(), out);
    if (result == Vantu::ResultOk) Vantu::CApi::CopyStats(out, *stats);
    return result;
  });
}

int vantu_client_get_source_stats(VantuClient* client, VantuSourceStats* sources, size_t capacity,
                                  size_t* count) {
  if (client == nullptr || count == nullptr) return Vantu::ResultInvalidParam;
  return Vantu::CApi::GuardResult([&] {
    return Vantu::GetAudioMediaClientSourceStats(
        client->client.get(), Vantu::CApi::AsSourceStats(sources), capacity, *count);
  });
}
