#include <Vantu/AudioMediaClientImpl.h>

#include <Vantu/CsLocker.h>
#include <Vantu/Result.h>
#include <Vantu/WaitForMultipleObjects.h>

#include "client/AudioMediaClientFactory.h"
#include "stream/AudioStreamMgr.h"

#include <new>

namespace Vantu {

namespace {

constexpr unsigned char AudioClientMediaType = 5;
constexpr unsigned int StopWaitInfinite = 0xFFFFFFFFu;

// A record that a host pushed: one block allocated with new uint8_t[].
void ReleaseRecord(Stream* record) { delete[] reinterpret_cast<uint8_t*>(record); }

}  // namespace

AudioMediaClientImpl::AudioMediaClientImpl()
    : sessionId(0), observer(nullptr), created(0), streamMgr(AudioStreamMgr::New()) {}

bool AudioMediaClientImpl::HasAllParts() const noexcept {
  // The Thread base has a stop event only when its own state was allocated.
  return streamMgr != nullptr && GetStopThreadEvent() != nullptr;
}

AudioMediaClientImpl::~AudioMediaClientImpl() {
  {
    CsLocker lock(stateCs);
    // Stop also when not created: it is harmless then, and no worker may
    // outlive the members that it uses.
    Stop();
    created.store(0, std::memory_order_release);
  }
  // The members now go in reverse order of declaration: the stream manager
  // (releasing what a push may have queued after the last discard) first,
  // then the event and the locks; then the Thread base, whose worker has
  // ended.
}

unsigned char AudioMediaClientImpl::GetMediaType() { return AudioClientMediaType; }

void AudioMediaClientImpl::SetCodecPluginDir(const std::wstring& /*dir*/) {}

void AudioMediaClientImpl::SetCodecPluginDir(std::wstring& /*dir*/) {}

void AudioMediaClientImpl::SetCodecPriority(const std::map<Guid, std::list<Guid>>& /*priority*/) {}

void AudioMediaClientImpl::SetColorSpacePriority(const std::deque<unsigned int>& /*priority*/) {}

void AudioMediaClientImpl::SetColorSpacePriority(std::deque<unsigned int>& /*priority*/) {}

void AudioMediaClientImpl::GetStreamingControl(StreamingControl& /*control*/) {}

int AudioMediaClientImpl::SetThreadCount(uint64_t /*count*/) { return ResultOk; }

int AudioMediaClientImpl::Create() { return ResultOk; }

int AudioMediaClientImpl::OnSetStreamingControl(const StreamingControl& /*control*/) {
  return ResultNotSupported;
}

void AudioMediaClientImpl::SetObserver(MallocObserver* /*observer*/) {}

int AudioMediaClientImpl::IsCreated() const { return created.load(std::memory_order_acquire); }

uint64_t AudioMediaClientImpl::GetSessionId() { return sessionId.load(std::memory_order_acquire); }

void AudioMediaClientImpl::SetObserver(AudioMediaClientObserver* newObserver) {
  observer.store(newObserver, std::memory_order_release);
}

int AudioMediaClientImpl::Create(const uint64_t& newSessionId) {
  if (newSessionId == 0) return ResultInvalidParam;
  CsLocker lock(stateCs);
  sessionId.store(newSessionId, std::memory_order_release);
  created.store(1, std::memory_order_release);
  return ResultOk;
}

int AudioMediaClientImpl::Start() {
  CsLocker lock(stateCs);
  if (created.load(std::memory_order_acquire) == 0) return ResultNotCreated;
  if (observer.load(std::memory_order_acquire) == nullptr) return ResultInvalidParam;
  if (IsStarted() != 0) return ResultOk;

  // No worker runs, and none can start but under stateCs: the event and the
  // manager are ours alone here. A record that a push queued after the last
  // discard of an earlier run (possible only when that run was ended from
  // its own OnStream) belongs to that run and is not delivered in this one.
  if (streamMgr) {
    CsLocker mgrLock(streamMgrCs);
    streamMgr->Reset();
  }
  streamEvent.Close();
  if (streamEvent.Create(1, 0, nullptr) != 1) return ResultFailed;
  if (StartThread(0) != 1) return ResultFailed;
  return ResultOk;
}

int AudioMediaClientImpl::IsStarted() const { return IsThreadRunning(); }

void AudioMediaClientImpl::Stop() {
  // No lock while waiting: a push or a Destroy may hold stateCs meanwhile,
  // and an observer of this worker may be pushing into another client whose
  // stateCs is held by a thread that waits for that client's worker.
  //
  // 0 means the worker still runs on return: either the caller is the worker
  // itself (from OnStream; it ends once OnStream has returned) or a Start on
  // another thread has started a new one. Either way there is nothing to
  // clean up now, and taking stateCs here could deadlock the worker against a
  // Destroy that waits for it.
  if (StopThread(StopWaitInfinite, 1) == 0) return;

  // Under stateCs no push is in progress. The worker discarded the queue at
  // its end, but a push that saw the worker still running may have queued a
  // record after that: discard it now rather than leave it to a later run.
  CsLocker lock(stateCs);
  if (IsThreadRunning() != 0) return;  // restarted by a concurrent Start
  streamEvent.Close();
  if (streamMgr) {
    CsLocker mgrLock(streamMgrCs);
    streamMgr->Reset();
  }
}

void AudioMediaClientImpl::Destroy() {
  CsLocker lock(stateCs);
  if (created.load(std::memory_order_acquire) == 0) return;
  Stop();
  created.store(0, std::memory_order_release);
}

int AudioMediaClientImpl::PushStream(Stream* record) {
  if (record == nullptr) return ResultInvalidParam;
  CsLocker lock(stateCs);
  if (IsStarted() == 0) return ResultNotStarted;
  if (record->mediaType != MediaTypeAudio) return ResultInvalidParam;
  const int result = InputStream(record);
  // After streamMgrCs is released: a worker that has just found the manager
  // empty has reset the event within that hold, so this set wakes it.
  if (result == ResultOk) streamEvent.Set();
  return result;
}

int AudioMediaClientImpl::InputStream(Stream* record) {
  if (!streamMgr) return ResultNoMemory;
  CsLocker mgrLock(streamMgrCs);
  return streamMgr->PushStream(record);
}

Stream* AudioMediaClientImpl::GetStream() {
  if (!streamMgr) {
    // Nothing can ever be queued: keep the worker from spinning.
    streamEvent.Reset();
    return nullptr;
  }
  CsLocker mgrLock(streamMgrCs);
  Stream* record = streamMgr->PopStream();
  // Reset as soon as the manager is empty, within the same hold: the worker's
  // next wait then sleeps at once instead of coming back for an empty pop.
  if (record == nullptr || streamMgr->IsEmpty() != 0) streamEvent.Reset();
  return record;
}

unsigned int AudioMediaClientImpl::OnThreadEntry() {
  // Both handles stay valid while the worker runs: streamEvent is closed
  // only when no worker runs, the stop event lives as long as the Thread.
  void* const handles[2] = {streamEvent.GetHandle(), GetStopThreadEvent()};
  constexpr unsigned long DataSignalled = WaitObject0;
  constexpr unsigned long StopSignalled = WaitObject0 + 1;

  while (IsStopThread(0) == 0) {
    const unsigned long wait = WaitForMultipleObjects(2, handles, 0, WaitInfinite);
    if (wait == DataSignalled) {
      Stream* record = GetStream();
      if (record == nullptr) continue;
      // No lock is held while the observer runs, so a push never waits for
      // OnStream. The event stays signalled: the next wait returns at once
      // while records remain.
      AudioMediaClientObserver* receiver = observer.load(std::memory_order_acquire);
      if (receiver != nullptr) receiver->OnStream(this, record);
      ReleaseRecord(record);
    } else if (wait == StopSignalled) {
      break;
    }
  }

  // Records still queued are never delivered. With no MallocObserver set
  // (this client never sets one), the manager releases each with delete[].
  if (streamMgr) {
    CsLocker mgrLock(streamMgrCs);
    streamMgr->Reset();
  }
  return 0;
}

AudioMediaClientImpl* AudioMediaClientFactory::New() noexcept {
  // The constructor does not throw: each part that it cannot allocate is
  // left missing, and such a client is not handed out.
  auto* made = new (std::nothrow) AudioMediaClientImpl();
  if (made != nullptr && !made->HasAllParts()) {
    delete made;
    return nullptr;
  }
  return made;
}

int CreateAudioMediaClient(AudioMediaClient*& client) {
  AudioMediaClientImpl* made = AudioMediaClientFactory::New();
  if (made == nullptr) return ResultNoMemory;
  client = made;
  return ResultOk;
}

}  // namespace Vantu
