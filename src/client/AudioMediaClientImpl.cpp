#include <Vantu/AudioMediaClientImpl.h>

#include <Vantu/CsLocker.h>
#include <Vantu/Result.h>
#include <Vantu/WaitForMultipleObjects.h>

#include "client/AudioMediaClientFactory.h"
#include "stream/AudioStreamMgr.h"

#include <cstddef>
#include <new>
#include <vector>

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

  // No worker runs, and none can start but under stateCs: the stream
  // manager and the event are ours alone here, and the inbox is closed. A
  // record that an earlier run left (possible only when that run was ended
  // from its own OnStream) belongs to that run and is not delivered in this
  // one.
  DiscardQueued();
  streamEvent.Close();
  if (streamEvent.Create(1, 0, nullptr) != 1) return ResultFailed;
  if (StartThread(0) != 1) return ResultFailed;
  // Opened only once the worker runs. The worker begins by waiting on the
  // event, so it counts as waiting: the first push sets the event.
  CsLocker inboxLock(streamMgrCs);
  workerWaits = true;
  inboxOpen.store(true, std::memory_order_release);
  return ResultOk;
}

int AudioMediaClientImpl::IsStarted() const { return IsThreadRunning(); }

void AudioMediaClientImpl::Stop() {
  // No lock while waiting: a Destroy may hold stateCs meanwhile, and an
  // observer of this worker may be pushing into another client whose
  // stateCs is held by a thread that waits for that client's worker.
  //
  // 0 means the worker still runs on return: either the caller is the worker
  // itself (from OnStream; it ends once OnStream has returned) or a Start on
  // another thread has started a new one. Either way there is nothing to
  // clean up now, and taking stateCs here could deadlock the worker against a
  // Destroy that waits for it.
  if (StopThread(StopWaitInfinite, 1) == 0) return;

  // The worker closed the inbox and discarded what was queued at its end;
  // no push has set the event since. Under stateCs no Start runs.
  CsLocker lock(stateCs);
  if (IsThreadRunning() != 0) return;  // restarted by a concurrent Start
  streamEvent.Close();
  DiscardQueued();
}

void AudioMediaClientImpl::Destroy() {
  CsLocker lock(stateCs);
  if (created.load(std::memory_order_acquire) == 0) return;
  Stop();
  created.store(0, std::memory_order_release);
}

int AudioMediaClientImpl::PushStream(Stream* record) {
  if (record == nullptr) return ResultInvalidParam;
  // A first look without the lock keeps the order of the results: a client
  // that is not running refuses every record as not started. InputStream
  // looks again under the lock.
  if (!inboxOpen.load(std::memory_order_acquire)) return ResultNotStarted;
  if (record->mediaType != MediaTypeAudio) return ResultInvalidParam;
  if (!streamMgr) return ResultNoMemory;
  // On this thread, before the hand-over: a damaged record is refused by the
  // push that carries it.
  const int checked = streamMgr->CheckAudioStream(record);
  if (checked != ResultOk) return checked;
  return InputStream(record);
}

int AudioMediaClientImpl::InputStream(Stream* record) {
  CsLocker lock(streamMgrCs);
  if (!inboxOpen.load(std::memory_order_relaxed)) return ResultNotStarted;
  try {
    inbox.push_back(record);
  } catch (const std::bad_alloc&) {
    return ResultNoMemory;  // the inbox is as it was
  }
  if (workerWaits) {
    // Within the hold: the worker reset the event in a hold of its own
    // before it waited, and the event is closed only after the worker has
    // closed the inbox.
    workerWaits = false;
    streamEvent.Set();
  }
  return ResultOk;
}

Stream* AudioMediaClientImpl::GetStream() {
  if (!streamMgr) {
    // Nothing can ever be queued: keep the worker from spinning.
    streamEvent.Reset();
    return nullptr;
  }
  TakeInbox();
  // Everything pushed so far takes part in this pop, in push order. A record
  // whose queue cannot grow waits in `pending` for a later pop.
  size_t moved = 0;
  while (moved < pending.size() && streamMgr->QueueAudioStream(pending[moved]) == ResultOk) {
    ++moved;
  }
  pending.erase(pending.begin(), pending.begin() + static_cast<std::ptrdiff_t>(moved));
  Stream* record = streamMgr->PopStream();
  if (record == nullptr && !pending.empty()) {
    // Not even an empty manager can take it: delivered as it is, so that
    // no record waits for memory that may never come.
    record = pending.front();
    pending.erase(pending.begin());
  }
  if (record == nullptr) {
    CsLocker lock(streamMgrCs);
    // Reset only when nothing came meanwhile; a push after this hold sees
    // workerWaits and sets the event again.
    if (inbox.empty()) {
      workerWaits = true;
      streamEvent.Reset();
    }
  }
  return record;
}

void AudioMediaClientImpl::TakeInbox() {
  CsLocker lock(streamMgrCs);
  if (pending.empty()) {
    // The usual case, without a copy: the producers get the emptied array
    // back, so neither side allocates once both have grown.
    pending.swap(inbox);
    return;
  }
  try {
    pending.insert(pending.end(), inbox.begin(), inbox.end());
    inbox.clear();
  } catch (const std::bad_alloc&) {
    // Left in the inbox for a later pop; the order is kept.
  }
}

void AudioMediaClientImpl::CloseInbox() {
  std::vector<Stream*> taken;
  {
    CsLocker lock(streamMgrCs);
    inboxOpen.store(false, std::memory_order_release);
    workerWaits = false;
    taken.swap(inbox);
  }
  for (Stream* record : taken) ReleaseRecord(record);
}

void AudioMediaClientImpl::DiscardQueued() {
  CloseInbox();
  for (Stream* record : pending) ReleaseRecord(record);
  pending.clear();
  // With no MallocObserver set (this client never sets one), the manager
  // releases each queued record with delete[].
  if (streamMgr) streamMgr->Reset();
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

  // Records still queued are never delivered; from here on pushes are
  // refused as not started.
  DiscardQueued();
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
