// What an audio client reports of its records, a drain, an optional bound on
// what it queues, and an optional ordering window: free functions beside the
// client and controller interfaces, which they leave as they are. A host that
// calls none of them sees no change.
#pragma once

#include <Vantu/AudioMediaClient.h>
#include <Vantu/AudioMediaClientExport.h>
#include <Vantu/Stream.h>

#include <cstddef>
#include <cstdint>

namespace Vantu {

class AudioMediaClientController;

// Push-to-delivery times of sampled records (one in every
// LatencySampleInterval accepted records): bucket 0 counts times below
// 1 microsecond, bucket i (1 to 30) times from 2^(i-1) up to 2^i
// microseconds, bucket 31 everything from 2^30 microseconds (about 18
// minutes) on. The time runs from the push's acceptance to the start of
// OnStream.
constexpr size_t LatencyBucketCount = 32;
constexpr uint32_t LatencySampleInterval = 32;

// Records and bytes by what became of them. Bytes are whole records as their
// sizes declare them: the 109-byte header, the payload and the extension
// area. Every push of a non-null record is counted once, as accepted or as
// refused by one reason; a null record is not counted.
struct AudioRecordCounts {
  uint64_t acceptedRecords;
  uint64_t acceptedBytes;
  uint64_t refusedNotStarted;  // ResultNotStarted
  uint64_t refusedNotAudio;    // ResultInvalidParam: mediaType not audio
  uint64_t refusedDamaged;     // ResultStreamDamaged
  uint64_t refusedNoMemory;    // ResultNoMemory
  uint64_t refusedQueueFull;   // ResultQueueFull
  uint64_t refusedBytes;       // of all the refused records
  uint64_t deliveredRecords;   // handed to OnStream (or released, without observer)
  uint64_t deliveredBytes;
  uint64_t discardedRecords;  // accepted, then discarded by a stop
  uint64_t discardedBytes;
  // Accepted records stamped earlier than a record of another source that
  // had been delivered before they reached the order: too late for the order
  // across sources. Counted when the worker takes them in.
  uint64_t lateRecords;
  // The most by which such a record was too early, in timestamp units.
  uint64_t maxLateness;
};

// A client: the counts over all sources, what it holds now, and the
// push-to-delivery histogram.
struct AudioClientStats {
  AudioRecordCounts counts;
  // Accepted and neither delivered nor discarded yet (also while a delivery
  // is in progress).
  uint64_t queuedRecords;
  uint64_t queuedBytes;
  // The most ever queued, as the worker saw it before each delivery and
  // each discard (the queue only shrinks there, so these are its peaks).
  uint64_t maxQueuedRecords;
  uint64_t maxQueuedBytes;
  uint64_t latencySamples;
  uint64_t latency[LatencyBucketCount];
};

// One source stream of a client, from its first record on; a source is
// never forgotten while the client lives.
struct AudioSourceStats {
  StreamId id;
  AudioRecordCounts counts;
};

// The client's statistics now. Results: ResultOk; ResultInvalidParam when
// `client` is null or not a client of this library. Never stops delivery.
// Any host thread, also from OnStream.
VANTU_AMC_API int GetAudioMediaClientStats(AudioMediaClient* client, AudioClientStats& stats);

// Each source's statistics in StreamId order: the first `capacity` of them
// go into `sources` (which may be null when `capacity` is 0), and `count`
// becomes the number of sources the client knows, so that a host can ask
// again with more room. Results as GetAudioMediaClientStats, and
// ResultNoMemory when the copy cannot be made. Any host thread, also from
// OnStream.
VANTU_AMC_API int GetAudioMediaClientSourceStats(AudioMediaClient* client,
                                                 AudioSourceStats* sources, size_t capacity,
                                                 size_t& count);

// Waits until every record that the client accepted before this call has
// been delivered and released, at most `timeoutMilliseconds` (0xFFFFFFFF: no
// limit). Pushes may go on meanwhile; records accepted after the call are
// not waited for. Results:
//   ResultOk            all of them were delivered
//   ResultTimedOut      the time ran out first
//   ResultNotStarted    the client does not run, or a stop discarded some of
//                       them before they were delivered
//   ResultNoMemory      the request could not be queued
//   ResultInvalidParam  `client` is null or not a client of this library
// Any host thread. Never from OnStream of this client (it would wait for
// the calling worker).
VANTU_AMC_API int DrainAudioMediaClient(AudioMediaClient* client, uint32_t timeoutMilliseconds);

// Bounds what the client queues: a push is refused with ResultQueueFull
// (the host keeps the record, and the refusal is counted) while the client
// holds `maxRecords` records or more, or `maxBytes` bytes or more; 0 leaves
// that measure unbounded (the default for both). The newest record is the
// one refused, so the host decides what to drop; what is queued is always
// delivered in order. Takes effect from the next push. Results: ResultOk;
// ResultInvalidParam as above. Any host thread.
VANTU_AMC_API int SetAudioMediaClientQueueLimit(AudioMediaClient* client, uint64_t maxRecords,
                                                uint64_t maxBytes);

// Sets the client's ordering window, 0 (the default) for none. With a
// window of D, the worker delivers the next record only once the
// earliest-arrived record still queued has been queued for D (on the
// monotonic clock, from when the worker took it in: right after its push),
// and then, as always, the one with the earliest front timestamp (ties: the
// smaller StreamId). So records that arrive within D of each other are
// delivered in time order, whatever order they arrived in, and no record
// waits much longer than D when records keep coming; a record waits D also
// when no other follows (the worker wakes by itself). A drain delivers what
// it waits for without the window; a stop still discards what is held.
// Takes effect at once, also for records already queued. Results: ResultOk;
// ResultInvalidParam as above. Any host thread, also from OnStream.
VANTU_AMC_API int SetAudioMediaClientOrderingWindow(AudioMediaClient* client,
                                                    uint64_t microseconds);

// The same for the client of one session of a controller; ResultNotFound
// for an unregistered session. They hold the controller's lock only to find
// the session: a drain does not keep the controller's other operations
// waiting. Any host thread; never from OnStream of the controller's clients
// (the drain: of that session's client).
VANTU_AMC_API int GetAudioMediaClientStats(AudioMediaClientController& controller,
                                           const uint64_t& sessionId, AudioClientStats& stats);
VANTU_AMC_API int GetAudioMediaClientSourceStats(AudioMediaClientController& controller,
                                                 const uint64_t& sessionId,
                                                 AudioSourceStats* sources, size_t capacity,
                                                 size_t& count);
VANTU_AMC_API int DrainAudioMediaClient(AudioMediaClientController& controller,
                                        const uint64_t& sessionId, uint32_t timeoutMilliseconds);
VANTU_AMC_API int SetAudioMediaClientQueueLimit(AudioMediaClientController& controller,
                                                const uint64_t& sessionId, uint64_t maxRecords,
                                                uint64_t maxBytes);
VANTU_AMC_API int SetAudioMediaClientOrderingWindow(AudioMediaClientController& controller,
                                                    const uint64_t& sessionId,
                                                    uint64_t microseconds);

}  // namespace Vantu
