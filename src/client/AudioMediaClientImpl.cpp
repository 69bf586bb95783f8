#include <Vantu/AudioMediaClientImpl.h>

#include <Vantu/AudioMediaClientStats.h>

#include <Vantu/CsLocker.h>
#include <Vantu/Result.h>
#include <Vantu/WaitForMultipleObjects.h>

#include "client/AudioMediaClientFactory.h"
#include "client/ClientClock.h"
#include "client/ClientStatistics.h"
#include "client/OrderingWindow.h"
#include "stream/AudioStreamMgr.h"

#include <algorithm>
#include <chrono>
#include <cstddef>
#include <limits>
#include <new>
#include <optional>
#include <thread>
#include <vector>

namespace Vantu {

namespace {

constexpr unsigned char AudioClientMediaType = 5;
constexpr unsigned int StopWaitInfinite = 0xFFFFFFFFu;

// The push time of a record pushed while no ordering window was set.
constexpr int64_t NoPushTime = std::numeric_limits<int64_t>::min();

// A part of the client, or null when it cannot be allocated: its
// constructor may allocate too (a std::deque does).
template <class Part>
Part* NewPart() noexcept {
  try {
    return new (std::nothrow) Part();
  } catch (const std::bad_alloc&) {
    return nullptr;
  }
}

}  // namespace

AudioMediaClientImpl::AudioMediaClientImpl()
    : sessionId(0),
      observer(nullptr),
      created(0),
      streamMgr(AudioStreamMgr::New()),
      statistics(NewPart<ClientStatistics>()),
      orderingWindow(NewPart<OrderingWindow>()) {}

bool AudioMediaClientImpl::HasAllParts() const noexcept {
  // The Thread base has a stop event only when its own state was allocated.
  return streamMgr != nullptr && statistics != nullptr && orderingWindow != nullptr &&
         GetStopThreadEvent() != nullptr;
}

AudioMediaClientImpl::~AudioMediaClientImpl() {
  {
    CsLocker lock(stateCs);
    // Stop also when not created: it is harmless then, and no worker may
    // outlive the members that it uses. Stop takes stateCs again (see
    // Destroy).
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
  WaitForEventSetters();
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
  WaitForEventSetters();
  streamEvent.Close();
  DiscardQueued();
}

void AudioMediaClientImpl::Destroy() {
  CsLocker lock(stateCs);
  if (created.load(std::memory_order_acquire) == 0) return;
  // Stop takes stateCs again for its second half, which the re-entrant Cs
  // allows; this is why Stop, which a host calls without the lock, declares
  // no VANTU_EXCLUDES(stateCs).
  Stop();
  created.store(0, std::memory_order_release);
}

int AudioMediaClientImpl::PushStream(Stream* record) {
  if (record == nullptr) return ResultInvalidParam;
  // A first look without the lock keeps the order of the results: a client
  // that is not running refuses every record as not started. InputStream
  // looks again under the lock.
  if (!inboxOpen.load(std::memory_order_acquire)) return Refuse(record, ResultNotStarted);
  if (record->mediaType != MediaTypeAudio) return Refuse(record, ResultInvalidParam);
  if (!streamMgr || !statistics) return ResultNoMemory;
  // On this thread, before the hand-over: a damaged record is refused by the
  // push that carries it.
  const int checked = streamMgr->CheckAudioStream(record);
  if (checked != ResultOk) return Refuse(record, checked);
  return InputStream(record);
}

int AudioMediaClientImpl::InputStream(Stream* record) {
  const uint64_t bytes = StreamTotalSize(record);
  bool wake = false;
  // The ordering window needs each record's push time; without one the
  // clock is not read.
  const int64_t pushedNs =
      windowNs.load(std::memory_order_relaxed) > 0 ? ClientClock::Now() : NoPushTime;
  int refused = ResultOk;
  {
    CsLocker lock(streamMgrCs);
    if (!inboxOpen.load(std::memory_order_relaxed)) {
      refused = ResultNotStarted;
    } else if ((queueLimitRecords != 0 &&
                acceptedRecords - finishedRecords.load(std::memory_order_relaxed) >=
                    queueLimitRecords) ||
               (queueLimitBytes != 0 &&
                acceptedBytes - finishedBytes.load(std::memory_order_relaxed) >= queueLimitBytes)) {
      refused = ResultQueueFull;
    } else {
      try {
        inbox.push_back(InboxEntry{record, pushedNs});
      } catch (const std::bad_alloc&) {
        refused = ResultNoMemory;  // the inbox is as it was
      }
    }
    if (refused == ResultOk) {
      if (acceptedRecords % LatencySampleInterval == 0) {
        try {
          statistics->inboxSamples.emplace_back(record, ClientStatistics::Clock::now());
        } catch (const std::bad_alloc&) {
          // Not sampled: the record itself is queued.
        }
      }
      ++acceptedRecords;
      acceptedBytes += bytes;
      if (workerWaits) {
        // The event is set after the hold, so that the woken worker does
        // not find the lock still taken; `settingEvent` keeps Stop and Start
        // from closing the event meanwhile. The worker reset the event in a
        // hold of its own before it waited, so this set comes after that
        // reset.
        workerWaits = false;
        settingEvent.fetch_add(1, std::memory_order_relaxed);
        wake = true;
      }
    }
  }
  if (refused != ResultOk) return Refuse(record, refused);
  if (wake) {
    streamEvent.Set();
    settingEvent.fetch_sub(1, std::memory_order_release);
  }
  return ResultOk;
}

int AudioMediaClientImpl::Refuse(const Stream* record, int result) {
  if (statistics) {
    StatisticsLocker lock(statistics.get());
    statistics->Refused(*record, result);
  }
  return result;
}

Stream* AudioMediaClientImpl::GetStream() {
  if (!streamMgr || !statistics || !orderingWindow) {
    // Nothing can ever be queued: keep the worker from spinning.
    streamEvent.Reset();
    return nullptr;
  }
  const uint64_t accepted = TakeInboxCounted();
  StatisticsLocker statsLock(statistics.get());
  // The record delivered last still counts as queued for the peak: it was
  // held until it was released.
  statistics->Queued(accepted - finishedRecords.load(std::memory_order_relaxed),
                     acceptedBytesSeen - finishedBytes.load(std::memory_order_relaxed));
  FinishDelivery();
  // Everything pushed so far takes part in this pop, in push order. A record
  // whose queue cannot grow waits in `pending` for a later pop; a drain's
  // marker is reached once everything before it is in the order.
  const int64_t window = windowNs.load(std::memory_order_relaxed);
  const int64_t now = window > 0 ? ClientClock::Now() : 0;
  size_t moved = 0;
  for (; moved < pending.size(); ++moved) {
    const InboxEntry& entry = pending[moved];
    if (entry.record == nullptr) {
      ReachDrain();
      continue;
    }
    if (streamMgr->QueueAudioStream(entry.record) != ResultOk) break;
    statistics->Accepted(*entry.record);
    // A record pushed while no window was set is not held.
    if (window > 0 && entry.pushedNs != NoPushTime) {
      orderingWindow->Arrived(entry.record, entry.pushedNs);
    }
  }
  pending.erase(pending.begin(), pending.begin() + static_cast<std::ptrdiff_t>(moved));
  // The window holds the pop back until the earliest-arrived record has
  // waited its length; a drain that waits delivers without it.
  holdUntilNs = 0;
  int64_t earliest = 0;
  if (window == 0) {
    orderingWindow->Clear();
  } else if (!statistics->HasActiveDrain() && orderingWindow->Earliest(earliest) &&
             now - earliest < window) {
    holdUntilNs = earliest + window;
  }
  Stream* record = holdUntilNs == 0 ? streamMgr->PopStream() : nullptr;
  if (record != nullptr) orderingWindow->Left(record);
  if (record == nullptr && holdUntilNs == 0 && !pending.empty()) {
    // Not even an empty manager can take it: delivered as it is, so that
    // no record waits for memory that may never come.
    record = pending.front().record;
    pending.erase(pending.begin());
    statistics->Accepted(*record);
  }
  if (record == nullptr) {
    CsLocker lock(streamMgrCs);
    // Reset only when nothing came meanwhile; a push after this hold sees
    // workerWaits and sets the event again.
    if (inbox.empty()) {
      workerWaits = true;
      streamEvent.Reset();
      // While held, records stay queued behind the reset event.
      eventReset = holdUntilNs != 0;
    }
    return nullptr;
  }
  if (eventReset) {
    // A hold that ran out: the event was reset while records stayed queued,
    // so it is set again for the ones that follow this one.
    eventReset = false;
    CsLocker lock(streamMgrCs);
    workerWaits = false;
    streamEvent.Set();
  }
  lastDelivery.id = record->streamId;
  lastDelivery.timestamp = record->timestamp;
  lastDelivery.bytes = StreamTotalSize(record);
  lastDelivery.sampled = false;
  if (!statistics->sampled.empty()) {
    const auto it = statistics->sampled.find(record);
    if (it != statistics->sampled.end()) {
      lastDelivery.sampled = true;
      lastDelivery.pushedNs = it->second.time_since_epoch().count();
      statistics->sampled.erase(it);
    }
  }
  deliveryToCount = true;
  return record;
}

void AudioMediaClientImpl::ReachDrain() {
  // Everything accepted before the drain's call is in the stream manager
  // now: the drain waits for each source's queued records.
  ++drainsReached;
  std::vector<std::pair<StreamId, uint64_t>> queued;
  try {
    streamMgr->VisitQueues([&queued](const StreamDeque& deque) {
      queued.emplace_back(deque.id, static_cast<uint64_t>(deque.records.size()));
    });
  } catch (const std::bad_alloc&) {
    statistics->AbortDrains(drainsReached);
    return;
  }
  statistics->StartDrain(drainsReached, std::move(queued));
}

void AudioMediaClientImpl::CountFinished(uint64_t bytes) {
  finishedRecords.store(finishedRecords.load(std::memory_order_relaxed) + 1,
                        std::memory_order_relaxed);
  finishedBytes.store(finishedBytes.load(std::memory_order_relaxed) + bytes,
                      std::memory_order_relaxed);
}

void AudioMediaClientImpl::FinishDelivery() {
  if (!deliveryToCount) return;
  deliveryToCount = false;
  const ClientStatistics::Clock::duration latency(lastDelivery.startNs - lastDelivery.pushedNs);
  statistics->Delivered(lastDelivery.id, lastDelivery.timestamp, lastDelivery.bytes,
                        lastDelivery.sampled ? &latency : nullptr);
  CountFinished(lastDelivery.bytes);
}

uint64_t AudioMediaClientImpl::TakeInboxCounted() {
  std::vector<std::pair<const Stream*, ClientStatistics::Clock::time_point>> samples;
  uint64_t accepted = 0;
  {
    CsLocker lock(streamMgrCs);
    accepted = acceptedRecords;
    acceptedBytesSeen = acceptedBytes;
    samples.swap(statistics->inboxSamples);
    if (pending.empty()) {
      // The usual case, without a copy: the producers get the emptied array
      // back, so neither side allocates once both have grown.
      pending.swap(inbox);
    } else {
      try {
        pending.insert(pending.end(), inbox.begin(), inbox.end());
        inbox.clear();
      } catch (const std::bad_alloc&) {
        // Left in the inbox for a later pop; the order is kept.
      }
    }
  }
  for (const auto& [record, time] : samples) {
    try {
      statistics->sampled.emplace(record, time);
    } catch (const std::bad_alloc&) {
      break;  // the rest are not sampled
    }
  }
  return accepted;
}

void AudioMediaClientImpl::WaitForEventSetters() {
  // Called once the inbox is closed: no push starts to set the event any
  // more, and the ones that decided to do so are a few instructions from
  // done.
  while (settingEvent.load(std::memory_order_acquire) != 0) std::this_thread::yield();
}

void AudioMediaClientImpl::CloseInbox() {
  std::vector<InboxEntry> taken;
  {
    CsLocker lock(streamMgrCs);
    inboxOpen.store(false, std::memory_order_release);
    workerWaits = false;
    taken.swap(inbox);
    if (statistics) statistics->inboxSamples.clear();
    drainsReached = drainsRequested;
  }
  for (const InboxEntry& entry : taken) Discard(entry.record);
}

void AudioMediaClientImpl::Discard(Stream* record) {
  if (record == nullptr) return;  // a drain's marker
  if (statistics) statistics->DiscardedUnordered(*record);
  CountFinished(StreamTotalSize(record));
  DeleteRecord(record);
}

void AudioMediaClientImpl::DiscardQueued() {
  StatisticsLocker statsLock(statistics.get());
  if (statistics) FinishDelivery();
  {
    CsLocker lock(streamMgrCs);
    if (statistics) {
      statistics->Queued(acceptedRecords - finishedRecords.load(std::memory_order_relaxed),
                         acceptedBytes - finishedBytes.load(std::memory_order_relaxed));
    }
  }
  CloseInbox();
  for (const InboxEntry& entry : pending) Discard(entry.record);
  pending.clear();
  if (streamMgr) {
    // Runs within VisitQueues, under statsLock still; the analysis does not
    // carry a held lock into a lambda, nor a lambda's requirement through
    // VisitQueues.
    streamMgr->VisitQueues([this](const StreamDeque& deque) VANTU_NO_THREAD_SAFETY_ANALYSIS {
      for (Stream* record : deque.records) {
        if (statistics) statistics->Discarded(*record);
        CountFinished(StreamTotalSize(record));
      }
    });
    // With no MallocObserver set (this client never sets one), the manager
    // releases each queued record with delete[].
    streamMgr->Reset();
  }
  if (statistics) {
    statistics->sampled.clear();
    statistics->AbortDrains(drainsReached);
  }
  if (orderingWindow) orderingWindow->Clear();
  holdUntilNs = 0;
}

unsigned int AudioMediaClientImpl::OnThreadEntry() {
  // Both handles stay valid while the worker runs: streamEvent is closed
  // only when no worker runs, the stop event lives as long as the Thread.
  void* const handles[2] = {streamEvent.GetHandle(), GetStopThreadEvent()};
  constexpr unsigned long DataSignalled = WaitObject0;
  constexpr unsigned long StopSignalled = WaitObject0 + 1;

  while (IsStopThread(0) == 0) {
    // While the window holds records back, the worker also wakes when it
    // runs out; pushes meanwhile wake it too, to note their arrival.
    unsigned long timeout = WaitInfinite;
    if (holdUntilNs != 0) {
      const int64_t left = holdUntilNs - ClientClock::Now();
      constexpr int64_t Millisecond = 1000000;
      timeout = left <= 0 ? 0
                          : static_cast<unsigned long>(std::min<int64_t>(
                                (left + Millisecond - 1) / Millisecond, int64_t{0x7FFFFFFF}));
    }
    const unsigned long wait = WaitForMultipleObjects(2, handles, 0, timeout);
    if (wait == DataSignalled || wait == WaitTimeout) {
      Stream* record = GetStream();
      if (record == nullptr) continue;
      // No lock is held while the observer runs, so a push never waits for
      // OnStream. The event stays signalled: the next wait returns at once
      // while records remain.
      if (lastDelivery.sampled) {
        lastDelivery.startNs = ClientStatistics::Clock::now().time_since_epoch().count();
      }
      AudioMediaClientObserver* receiver = observer.load(std::memory_order_acquire);
      if (receiver != nullptr) receiver->OnStream(this, record);
      // Counted as delivered at the next GetStream, which follows at once,
      // or at the worker's end.
      DeleteRecord(record);
    } else if (wait == StopSignalled) {
      break;
    }
  }

  // Records still queued are never delivered; from here on pushes are
  // refused as not started.
  DiscardQueued();
  return 0;
}

int AudioMediaClientImpl::GetStats(AudioClientStats& stats) {
  if (!statistics) return ResultNoMemory;
  AudioClientStats out{};
  {
    // The statistics' lock first: while it is held the worker counts nothing
    // as delivered or discarded, so what was accepted, read after it, is
    // never less.
    StatisticsLocker lock(statistics.get());
    uint64_t accepted = 0;
    uint64_t acceptedSize = 0;
    {
      CsLocker inboxLock(streamMgrCs);
      accepted = acceptedRecords;
      acceptedSize = acceptedBytes;
    }
    statistics->Fill(out);
    // Finished counts are written under this lock (or while no worker runs),
    // so they are read here together with what they were counted with.
    const uint64_t finished = finishedRecords.load(std::memory_order_relaxed);
    const uint64_t finishedSize = finishedBytes.load(std::memory_order_relaxed);
    // The worker counts a source's records as it takes them in; the client
    // counts each push as it is accepted.
    out.counts.acceptedRecords = accepted;
    out.counts.acceptedBytes = acceptedSize;
    out.queuedRecords = accepted >= finished ? accepted - finished : 0;
    out.queuedBytes = acceptedSize >= finishedSize ? acceptedSize - finishedSize : 0;
  }
  out.maxQueuedRecords = std::max(out.maxQueuedRecords, out.queuedRecords);
  out.maxQueuedBytes = std::max(out.maxQueuedBytes, out.queuedBytes);
  stats = out;
  return ResultOk;
}

int AudioMediaClientImpl::GetSourceStats(AudioSourceStats* sources, size_t capacity,
                                         size_t& count) {
  if (!statistics || (sources == nullptr && capacity != 0)) {
    return statistics ? ResultInvalidParam : ResultNoMemory;
  }
  std::vector<AudioSourceStats> all;
  try {
    StatisticsLocker lock(statistics.get());
    all = statistics->Sources();
  } catch (const std::bad_alloc&) {
    return ResultNoMemory;
  }
  std::copy_n(all.begin(), std::min(capacity, all.size()), sources);
  count = all.size();
  return ResultOk;
}

int AudioMediaClientImpl::Drain(uint32_t timeoutMilliseconds) {
  if (!statistics) return ResultNoMemory;
  uint64_t generation = 0;
  {
    CsLocker lock(streamMgrCs);
    if (!inboxOpen.load(std::memory_order_relaxed)) return ResultNotStarted;
    try {
      inbox.push_back(InboxEntry{nullptr, NoPushTime});  // the marker: what came before it
    } catch (const std::bad_alloc&) {
      return ResultNoMemory;
    }
    generation = ++drainsRequested;
    if (workerWaits) {
      workerWaits = false;
      streamEvent.Set();
    }
  }
  StatisticsLocker lock(statistics.get());
  std::optional<std::chrono::milliseconds> timeout;  // none: no limit
  if (timeoutMilliseconds != StopWaitInfinite) {
    timeout = std::chrono::milliseconds(timeoutMilliseconds);
  }
  statistics->WaitForDrain(generation, timeout);
  if (statistics->CompletedDrain() >= generation) return ResultOk;
  if (statistics->AbortedDrain() >= generation) return ResultNotStarted;
  return ResultTimedOut;
}

void AudioMediaClientImpl::SetOrderingWindow(uint64_t microseconds) {
  constexpr uint64_t MaxMicroseconds = uint64_t{1} << 40;  // about 12 days
  windowNs.store(static_cast<int64_t>(std::min(microseconds, MaxMicroseconds) * 1000),
                 std::memory_order_relaxed);
  // A worker that waits for a window to run out looks again at once.
  CsLocker lock(streamMgrCs);
  if (workerWaits) {
    workerWaits = false;
    streamEvent.Set();
  }
}

void AudioMediaClientImpl::SetQueueLimit(uint64_t maxRecords, uint64_t maxBytes) {
  CsLocker lock(streamMgrCs);
  queueLimitRecords = maxRecords;
  queueLimitBytes = maxBytes;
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
