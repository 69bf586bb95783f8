#include <Vantu/AudioMediaClientController.h>

#include <Vantu/AudioMediaClientImpl.h>
#include <Vantu/CsLocker.h>
#include <Vantu/Result.h>

#include "client/AudioMediaClientFactory.h"

#include <new>
#include <utility>

namespace Vantu {

namespace {

// The end of a client: stop its worker, then free it. Runs once, when the
// last controller entry that refers to the client lets go of it.
struct ClientDeleter {
  void operator()(AudioMediaClient* client) const {
    client->Destroy();
    delete client;
  }
};

// Drops the entries' references in ascending session-id order, so clients
// that go with them are destroyed in that order, then empties the map.
void ReleaseClients(std::map<uint64_t, AudioMediaClientInfo>& clients) {
  for (auto& [sessionId, info] : clients) info.client.reset();
  clients.clear();
}

}  // namespace

AudioMediaClientController::AudioMediaClientController() = default;

AudioMediaClientController::AudioMediaClientController(const AudioMediaClientController& other) {
  CsLocker lock(other.cs);
  audioOutMap = other.audioOutMap;
  clientInfoMap = other.clientInfoMap;
}

AudioMediaClientController& AudioMediaClientController::operator=(
    const AudioMediaClientController& other) {
  if (this == &other) return *this;

  std::map<Guid, uint64_t> outputs;
  std::map<uint64_t, AudioMediaClientInfo> clients;
  {
    CsLocker lock(other.cs);
    outputs = other.audioOutMap;
    clients = other.clientInfoMap;
  }

  CsLocker lock(cs);
  audioOutMap.swap(outputs);
  clientInfoMap.swap(clients);
  // `clients` now holds the earlier entries. The new ones already hold their
  // references, so a client that both share survives; the others whose last
  // reference this was are destroyed here, under `cs`, as Remove does.
  ReleaseClients(clients);
  return *this;
}

AudioMediaClientController::~AudioMediaClientController() { RemoveAllAudioMediaClient(); }

int AudioMediaClientController::AddAudioMediaClient(const uint64_t& sessionId,
                                                    AudioMediaClientObserver* observer) {
  CsLocker lock(cs);
  if (clientInfoMap.find(sessionId) != clientInfoMap.end()) return ResultOk;

  AudioMediaClientImpl* const made = AudioMediaClientFactory::New();
  if (made == nullptr) return ResultNoMemory;
  // From here on the deleter ends the client on every path, also when an
  // allocation below throws: a shared_ptr whose own block cannot be
  // allocated calls it before it throws.
  std::shared_ptr<AudioMediaClient> client;
  try {
    client = std::shared_ptr<AudioMediaClient>(made, ClientDeleter());
  } catch (const std::bad_alloc&) {
    return ResultNoMemory;
  }
  client->SetObserver(observer);
  const int result = client->Create(sessionId);
  if (result != ResultOk) return result;

  AudioMediaClientInfo info;
  info.client = std::move(client);
  clientInfoMap.emplace(sessionId, std::move(info));
  return ResultOk;
}

void AudioMediaClientController::RemoveAudioMediaClient(const uint64_t& sessionId) {
  CsLocker lock(cs);
  auto it = clientInfoMap.find(sessionId);
  if (it == clientInfoMap.end()) return;
  // Destroys the client now unless a copy of this controller still holds it.
  it->second.client.reset();
  clientInfoMap.erase(it);
}

void AudioMediaClientController::RemoveAllAudioMediaClient() {
  CsLocker lock(cs);
  ReleaseClients(clientInfoMap);
}

int AudioMediaClientController::GetAudioMediaClient(const uint64_t& sessionId,
                                                    AudioMediaClient* /*client*/) {
  CsLocker lock(cs);
  return clientInfoMap.find(sessionId) != clientInfoMap.end() ? ResultOk : ResultNotFound;
}

int AudioMediaClientController::IsStartedAudioMediaClient(const uint64_t& sessionId) {
  CsLocker lock(cs);
  auto it = clientInfoMap.find(sessionId);
  if (it == clientInfoMap.end()) return ResultNotFound;
  return it->second.client->IsStarted();
}

int AudioMediaClientController::PushStream(const uint64_t& sessionId, Stream* record) {
  CsLocker lock(cs);
  auto it = clientInfoMap.find(sessionId);
  if (it == clientInfoMap.end()) return ResultNotFound;
  return it->second.client->PushStream(record);
}

std::shared_ptr<AudioMediaClient> AudioMediaClientController::SessionClient(
    const uint64_t& sessionId) {
  CsLocker lock(cs);
  auto it = clientInfoMap.find(sessionId);
  if (it == clientInfoMap.end()) return nullptr;
  return it->second.client;
}

int AudioMediaClientController::IsTalk(const uint64_t& sessionId) {
  CsLocker lock(cs);
  auto it = clientInfoMap.find(sessionId);
  return it == clientInfoMap.end() ? 0 : it->second.talk;
}

int AudioMediaClientController::IsToServer(const uint64_t& sessionId) {
  CsLocker lock(cs);
  auto it = clientInfoMap.find(sessionId);
  return it == clientInfoMap.end() ? 0 : it->second.toServer;
}

int AudioMediaClientController::StartAudioMediaClient(const uint64_t& sessionId, int talk,
                                                      int toServer, std::list<Guid>& audioOutList) {
  CsLocker lock(cs);
  // Before the lookup: a refused start, and a start of an unregistered id,
  // release the id's holdings too.
  DelAudioOutList(sessionId);

  auto it = clientInfoMap.find(sessionId);
  if (it == clientInfoMap.end()) return ResultNotFound;
  // The check and the recording below happen under one hold of `cs`, so two
  // starts that name one output cannot both pass.
  if (CheckAudioOutList(sessionId, audioOutList) == 0) return ResultFailed;

  // Copied before anything changes: when the copy throws, the entry is as
  // it was.
  std::list<Guid> outputs(audioOutList);
  AudioMediaClientInfo& info = it->second;
  info.talk = talk;
  info.toServer = toServer;
  info.audioOutList.swap(outputs);
  const int result = info.client->Start();
  if (result != ResultOk) return result;

  try {
    SetAudioOutList(sessionId, audioOutList);
  } catch (...) {
    // Holdings that could not all be recorded: the start did not happen.
    info.client->Stop();
    DelAudioOutList(sessionId);
    throw;
  }
  return ResultOk;
}

void AudioMediaClientController::StopAudioMediaClient(const uint64_t& sessionId, int talk,
                                                      int toServer, std::list<Guid>& audioOutList) {
  CsLocker lock(cs);
  auto it = clientInfoMap.find(sessionId);
  if (it != clientInfoMap.end()) {
    AudioMediaClientInfo& info = it->second;

    // One ordered merge of the two lists: exact for ascending lists, and
    // what the merge leaves otherwise. Made before anything changes: when
    // it throws, the entry is as it was.
    std::list<Guid> remaining;
    auto a = info.audioOutList.cbegin();
    auto b = audioOutList.cbegin();
    while (a != info.audioOutList.cend() && b != audioOutList.cend()) {
      if (*a < *b) {
        remaining.push_back(*a);
        ++a;
      } else if (*b < *a) {
        ++b;
      } else {
        ++a;
        ++b;
      }
    }
    remaining.insert(remaining.end(), a, info.audioOutList.cend());
    if (talk != 0) info.talk = 0;
    if (toServer != 0) info.toServer = 0;
    info.audioOutList.swap(remaining);

    if (info.talk == 0 && info.toServer == 0 && info.audioOutList.empty()) info.client->Stop();
  }
  DelAudioOutList(sessionId, audioOutList);
}

void AudioMediaClientController::StopAudioMediaClient(const uint64_t& sessionId) {
  CsLocker lock(cs);
  auto it = clientInfoMap.find(sessionId);
  if (it != clientInfoMap.end()) {
    AudioMediaClientInfo& info = it->second;
    info.talk = 0;
    info.toServer = 0;
    info.audioOutList.clear();
    info.client->Stop();
  }
  DelAudioOutList(sessionId);
}

void AudioMediaClientController::StopAllAudioMediaClient() {
  CsLocker lock(cs);
  for (auto& [sessionId, info] : clientInfoMap) info.client->Stop();
  audioOutMap.clear();
}

int AudioMediaClientController::GetAudioOutList(const uint64_t& sessionId,
                                                std::list<Guid>& audioOutList) {
  CsLocker lock(cs);
  auto it = clientInfoMap.find(sessionId);
  if (it == clientInfoMap.end()) return ResultNotFound;
  audioOutList = it->second.audioOutList;
  return ResultOk;
}

int AudioMediaClientController::CheckAudioOutList(const uint64_t& sessionId,
                                                  std::list<Guid>& audioOutList) {
  for (const Guid& output : audioOutList) {
    auto held = audioOutMap.find(output);
    if (held != audioOutMap.end() && held->second != sessionId) return 0;
  }
  return 1;
}

int AudioMediaClientController::SetAudioOutList(const uint64_t& sessionId,
                                                std::list<Guid>& audioOutList) {
  DelAudioOutList(sessionId);
  for (const Guid& output : audioOutList) audioOutMap[output] = sessionId;
  return 0;
}

int AudioMediaClientController::DelAudioOutList(const uint64_t& sessionId) {
  for (auto it = audioOutMap.begin(); it != audioOutMap.end();) {
    if (it->second == sessionId) {
      it = audioOutMap.erase(it);
    } else {
      ++it;
    }
  }
  return 0;
}

int AudioMediaClientController::DelAudioOutList(const uint64_t& sessionId,
                                                std::list<Guid>& audioOutList) {
  for (const Guid& output : audioOutList) {
    auto held = audioOutMap.find(output);
    if (held != audioOutMap.end() && held->second == sessionId) audioOutMap.erase(held);
  }
  return 0;
}

}  // namespace Vantu
