// The audio client: a worker thread that hands pushed records, in time order
// across their sources, to the host's observer.
#pragma once

#include <Vantu/AudioMediaClient.h>
#include <Vantu/AudioMediaClientExport.h>
#include <Vantu/AudioMediaClientObserver.h>
#include <Vantu/Cs.h>
#include <Vantu/Event.h>
#include <Vantu/MallocObserver.h>
#include <Vantu/MediaClient.h>
#include <Vantu/Stream.h>
#include <Vantu/Thread.h>
#include <Vantu/ThreadAnnotations.h>

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <list>
#include <map>
#include <memory>
#include <string>
#include <vector>

namespace Vantu {

class AudioStreamMgr;
// Its own lock (the statistics' lock), named in the annotations below.
class VANTU_CAPABILITY("mutex") ClientStatistics;
class OrderingWindow;
struct AudioClientStats;
struct AudioSourceStats;

// Threads: each operation below says which threads may call it, in the
// words of docs/threading.md, which also has the locks and their order. What
// OnStream may do: AudioMediaClientObserver.h.
//
// States: New (after construction), Created (Create; Stop from Running),
// Running (Start from Created), Destroyed (Destroy). Only Running accepts
// records.
//
// Memory: a failed allocation is ResultNoMemory (or ResultFailed from Start)
// and changes nothing; no exception leaves the client (docs/allocation.md).
//
// Records: on ResultOk from PushStream the client owns the record and
// releases it exactly once with delete[]: after OnStream, or undelivered when
// it is still queued as the worker ends. On any other result the caller keeps
// the record.
//
// Virtual slots: the overrides keep MediaClient's and AudioMediaClient's
// slots (MediaClient.h lists them); this class appends the two last ignored
// settings (MediaClient.h says what they are), in this order:
//   19  SetColorSpacePriority(std::deque<unsigned int>&), protected
//   20  GetStreamingControl(StreamingControl&), protected
// The Thread base keeps its own slots in its own table; the override of its
// OnThreadEntry also takes slot 21 of this class's table (see there).
//
// Every overload of SetCodecPluginDir, SetColorSpacePriority, SetObserver and
// Create is overridden or declared here, so that none hides another.
//
// The Thread base is protected: a host starts and stops the worker only
// through Start and Stop, which keep the data event and the worker in step.
//
// Not copyable, not movable: the stream manager, the locks and the event
// belong to one client.
class VANTU_AMC_API AudioMediaClientImpl : public AudioMediaClient, protected Thread {
 public:
  // A New client with a fresh media id and its own stream manager. Never
  // throws: a part that cannot be allocated is left missing (without a
  // stream manager PushStream answers ResultNoMemory; without its worker's
  // state Start answers ResultFailed). CreateAudioMediaClient and the
  // controller hand out only clients that have every part. Any host thread.
  AudioMediaClientImpl();
  // Stops the worker if it runs, then releases the queued records and the
  // stream manager. Any host thread. Never from OnStream of this client.
  ~AudioMediaClientImpl() override;

  AudioMediaClientImpl(const AudioMediaClientImpl&) = delete;
  AudioMediaClientImpl& operator=(const AudioMediaClientImpl&) = delete;
  AudioMediaClientImpl(AudioMediaClientImpl&&) = delete;
  AudioMediaClientImpl& operator=(AudioMediaClientImpl&&) = delete;

  // Returns 5. Any thread.
  unsigned char GetMediaType() override;
  // Ignored settings (MediaClient.h): the audio client has no codec plug-in
  // folder, no codec or colour-space priorities and no MallocObserver, so
  // these do nothing and change nothing. Any thread.
  void SetCodecPluginDir(const std::wstring& dir) override;
  void SetCodecPriority(const std::map<Guid, std::list<Guid>>& priority) override;
  void SetColorSpacePriority(const std::deque<unsigned int>& priority) override;
  // Does nothing and returns ResultOk: the client has one worker. Any thread.
  int SetThreadCount(uint64_t count) override;

  // `created`: nonzero from a successful Create until Destroy. Any thread;
  // takes no lock.
  int IsCreated() const override;
  // Stops the worker (as Stop) and leaves the Destroyed state; the session
  // id keeps its value. Nothing happens in New or Destroyed. Host threads,
  // serialised by stateCs; waits for the worker while holding stateCs.
  // Never from OnStream of this client.
  void Destroy() override;
  // Creates the data event and starts the worker. Results:
  //   ResultOk            now running (also when it already ran: no second
  //                       worker is started)
  //   ResultNotCreated    New or Destroyed
  //   ResultInvalidParam  no observer set
  //   ResultFailed        the event or the worker could not be started
  // Records left in the stream manager by an earlier run are discarded
  // before the new worker starts. Host threads, serialised by stateCs. Not
  // at the same time as Stop on the same client.
  int Start() override;
  // Nonzero while the worker runs. Any thread; takes no lock.
  int IsStarted() const override;
  // Asks the worker to end and waits for it; the worker closes the inbox
  // (later pushes answer ResultNotStarted) and discards what is still
  // queued. Then, under stateCs, closes the data event. Returns when no
  // OnStream call of this client is in progress and none will follow. In any
  // other state than Running it only closes the event. Any host thread;
  // takes no lock while it waits. Not at the same time as Start on the same
  // client. Never from OnStream of this client (if it is, the worker only
  // ends after OnStream returns, without this cleanup).
  void Stop() override;
  // Does nothing (an ignored setting): the audio client uses no
  // MallocObserver. Any thread.
  void SetObserver(MallocObserver* observer) override;
  // Queues one record for delivery. Results:
  //   ResultOk             the client owns `record` (see Records above)
  //   ResultInvalidParam   `record` is null (checked first, in any state),
  //                        or its mediaType is not MediaTypeAudio
  //   ResultNotStarted     the worker does not run
  //   ResultNoMemory       the client's inbox could not grow (or the client
  //                        has no stream manager); nothing was queued
  //   ResultStreamDamaged  the watermark check failed
  // On any result but ResultOk the caller keeps `record`. The checks run on
  // the calling thread, which then appends the record to the inbox
  // (docs/threading.md); never waits for OnStream, nor for another push
  // beyond one short append. Any host thread; also from OnStream of this or
  // another client.
  int PushStream(Stream* record) override;

  // As AudioMediaClient::SetObserver. The worker reads it once per record,
  // so a change takes effect from the next record on. Any thread; takes no
  // lock.
  void SetObserver(AudioMediaClientObserver* observer) override;
  // The session id given to the last successful Create; 0 before. Any
  // thread; takes no lock.
  uint64_t GetSessionId() override;
  // Stores `sessionId` and enters Created. On a Created or Running client it
  // only replaces the session id; the worker goes on. Results: ResultOk;
  // ResultInvalidParam for 0 (nothing changes). Host threads, serialised by
  // stateCs.
  int Create(const uint64_t& sessionId) override;

 protected:
  // Does nothing (an ignored setting). Any thread.
  void SetCodecPluginDir(std::wstring& dir) override;
  // Does nothing and returns ResultOk. Any thread.
  int Create() override;
  // ResultNotSupported: the audio client has no streaming control. Any
  // thread.
  int OnSetStreamingControl(const StreamingControl& control) override;

  // slot 19: does nothing (an ignored setting). Any thread.
  virtual void SetColorSpacePriority(std::deque<unsigned int>& priority);
  // slot 20: does nothing (an ignored setting); `control` is left as it
  // was. Any thread.
  virtual void GetStreamingControl(StreamingControl& control);

  // Appends `record`, which has passed the checks of PushStream, to the
  // inbox under streamMgrCs, and sets streamEvent when the worker waits:
  // ResultOk, ResultNotStarted when the inbox is closed, ResultNoMemory
  // when the inbox cannot grow. Any host thread.
  int InputStream(Stream* record) VANTU_EXCLUDES(streamMgrCs);
  // Moves everything in the inbox into the stream manager, in push order,
  // then takes the next record in delivery order (owned by the caller), or
  // null. When there is none and the inbox is still empty it resets
  // streamEvent and marks the worker as waiting, within one hold of
  // streamMgrCs, so the next push sets the event again. Worker only.
  Stream* GetStream() VANTU_EXCLUDES(streamMgrCs, *statistics);

  // The worker loop: waits on the data event and the stop event, delivers
  // one record per wake-up, and at the end discards what is still queued.
  // Worker only. Declared after slots 19 and 20 on purpose: an override of a
  // function of the second base also takes a slot in this class's own table,
  // in declaration order, and must not push the two above out of place.
  unsigned int OnThreadEntry() override;

 private:
  friend class AudioMediaClientFactory;
  friend class AudioMediaClientStatsAccess;

  // True when the stream manager and the worker's state were allocated.
  bool HasAllParts() const noexcept;

  // Written under stateCs by Create; read by any thread.
  std::atomic<uint64_t> sessionId;
  // Not owned: a long-term borrow (see SetObserver). Written by any thread,
  // read by the worker once per record.
  std::atomic<AudioMediaClientObserver*> observer;
  // 1 from a successful Create until Destroy. Written under stateCs, read by
  // any thread.
  std::atomic<int> created;
  // Serialises Create, Start, Destroy, the second half of Stop and
  // destruction; guards the creation and closing of streamEvent. Pushes do
  // not take it.
  Cs stateCs;
  // The hand-over lock: guards `inbox`, `workerWaits`, the push side of the
  // statistics and the writes of `inboxOpen`. Held by a push for one append,
  // by the worker for one swap per pop (lock order: docs/threading.md).
  Cs streamMgrCs VANTU_ACQUIRED_AFTER(stateCs, *statistics);
  // Manual reset. Set by a push that found the worker waiting, right after
  // its hold of streamMgrCs; reset by the worker, within a hold of its own,
  // when a pop found nothing and the inbox is empty; so it is signalled
  // whenever records may be waiting. Created and closed under stateCs, and
  // only while no worker runs, the inbox is closed and no push is setting
  // it (settingEvent).
  Event streamEvent;
  // Owned; made with the client, null only when its allocation failed. While
  // a worker runs, the worker alone uses it (CheckAudioStream, which reads
  // no state of it, excepted); Start and Stop use it only while none runs.
  const std::unique_ptr<AudioStreamMgr> streamMgr;

  // A record accepted by PushStream, with its push time on ClientClock
  // while an ordering window is set (the least int64_t otherwise); a null
  // record is a drain's marker.
  struct InboxEntry {
    Stream* record;
    int64_t pushedNs;
  };
  // Records accepted by PushStream and not yet moved into streamMgr, in
  // push order.
  std::vector<InboxEntry> inbox VANTU_GUARDED_BY(streamMgrCs);
  // True from Start, once the worker runs, until the worker's end: only then
  // does PushStream accept records. Written under streamMgrCs; read by a
  // push once without it and again under it.
  std::atomic<bool> inboxOpen{false};
  // True while the worker waits, or is about to, with nothing to deliver:
  // the next push sets streamEvent.
  bool workerWaits VANTU_GUARDED_BY(streamMgrCs) = false;
  // Pushes that found the worker waiting and set streamEvent after their
  // hold of streamMgrCs: counted up within the hold, down after the set.
  std::atomic<uint32_t> settingEvent{0};
  // Records taken from the inbox that streamMgr could not take yet (their
  // queue could not grow), in push order; they go first at the next pop.
  // Worker only (and Start and Stop while no worker runs).
  std::vector<InboxEntry> pending;

  // The push side of the statistics: what was accepted, the queue limit (0:
  // none), the drains asked for. A null entry of the inbox is a drain's
  // marker.
  uint64_t acceptedRecords VANTU_GUARDED_BY(streamMgrCs) = 0;
  uint64_t acceptedBytes VANTU_GUARDED_BY(streamMgrCs) = 0;
  uint64_t queueLimitRecords VANTU_GUARDED_BY(streamMgrCs) = 0;
  uint64_t queueLimitBytes VANTU_GUARDED_BY(streamMgrCs) = 0;
  uint64_t drainsRequested VANTU_GUARDED_BY(streamMgrCs) = 0;
  // Accepted records delivered or discarded, written by the worker (and by
  // Start and Stop while no worker runs), read by pushes against the limit
  // and by the statistics.
  std::atomic<uint64_t> finishedRecords{0};
  std::atomic<uint64_t> finishedBytes{0};
  // The drain markers that the worker has reached, and acceptedBytes at its
  // last look at the inbox. Worker only.
  uint64_t drainsReached = 0;
  uint64_t acceptedBytesSeen = 0;
  // The record whose delivery is to be counted, and when it started (the
  // epoch when it was not sampled). Worker only.
  struct LastDelivery {
    StreamId id;
    int64_t timestamp;
    uint64_t bytes;
    bool sampled;
    int64_t pushedNs;  // steady clock, nanoseconds
    int64_t startNs;   // when OnStream was called
  };
  bool deliveryToCount = false;
  LastDelivery lastDelivery{};
  // The worker's statistics and the drains' waiting; owned, null only when
  // their allocation failed.
  const std::unique_ptr<ClientStatistics> statistics;

  // The ordering window in nanoseconds of ClientClock, 0 for none: a pop
  // waits until the earliest-arrived record still queued has been queued
  // that long. Written by any host thread, read by the worker before each
  // pop.
  std::atomic<int64_t> windowNs{0};
  // While the window holds records back: when the worker is to look again
  // (ClientClock nanoseconds); 0 otherwise. Worker only.
  int64_t holdUntilNs = 0;
  // True after the worker reset streamEvent while the window held records
  // back, until it next delivers: that delivery sets the event again, for
  // the records still queued. Worker only.
  bool eventReset = false;
  // The arrival times of the queued records while a window is set; owned,
  // null only when its allocation failed.
  const std::unique_ptr<OrderingWindow> orderingWindow;

  // What the statistics functions (<Vantu/AudioMediaClientStats.h>) do.
  // Any host thread.
  int GetStats(AudioClientStats& stats);
  int GetSourceStats(AudioSourceStats* sources, size_t capacity, size_t& count);
  int Drain(uint32_t timeoutMilliseconds);
  void SetQueueLimit(uint64_t maxRecords, uint64_t maxBytes);
  void SetOrderingWindow(uint64_t microseconds);

  // Counts a refused record, under the statistics' lock, and returns
  // `result`. Any host thread.
  int Refuse(const Stream* record, int result) VANTU_EXCLUDES(*statistics, streamMgrCs);
  // Moves the inbox behind `pending`, and the inbox's push times into the
  // statistics; returns the records accepted so far and sets
  // acceptedBytesSeen. Worker only.
  uint64_t TakeInboxCounted() VANTU_EXCLUDES(streamMgrCs);
  // Counts one accepted record of `bytes` as finished (delivered or
  // discarded) in finishedRecords and finishedBytes, which have this one
  // writer at a time: a load and a store each, no read-modify-write. Worker
  // only (or Start and Stop while none runs).
  void CountFinished(uint64_t bytes);
  // Counts the record delivered last as delivered and released. Worker
  // only (or Start and Stop while none runs).
  void FinishDelivery() VANTU_REQUIRES(*statistics);
  // A drain's marker reached: everything queued now is what it waits for.
  // Worker only.
  void ReachDrain() VANTU_REQUIRES(*statistics);
  // Counts an accepted record that never reached the order (the inbox's,
  // `pending`'s) as discarded and releases it (a drain's marker: nothing).
  void Discard(Stream* record) VANTU_REQUIRES(*statistics);
  // Closes the inbox and releases what it holds. Any host thread, or the
  // worker at its end.
  void CloseInbox() VANTU_REQUIRES(*statistics) VANTU_EXCLUDES(streamMgrCs);
  // Waits until no push is setting streamEvent; the inbox must be closed.
  // Start and Stop, before they close the event.
  void WaitForEventSetters() VANTU_REQUIRES(stateCs);
  // CloseInbox, then releases `pending` and resets streamMgr, which releases
  // the records it holds: each with delete[], none delivered. The worker at
  // its end, or Start and Stop while no worker runs.
  void DiscardQueued() VANTU_EXCLUDES(*statistics, streamMgrCs);
};

// Makes a new, New audio client. The caller owns it and ends it by deleting
// it through `client`: the virtual destructor stops the worker if it runs.
// Results: ResultOk; ResultNoMemory when the client or any of its parts
// cannot be allocated (then nothing is left allocated and `client` is left
// as it was). Never throws. Any host thread.
VANTU_AMC_API int CreateAudioMediaClient(AudioMediaClient*& client);

}  // namespace Vantu
