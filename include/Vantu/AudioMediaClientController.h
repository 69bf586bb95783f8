// Audio clients by session id, with each session's talk and to-server flags
// and the audio outputs it plays to.
#pragma once

#include <Vantu/AudioMediaClient.h>
#include <Vantu/AudioMediaClientExport.h>
#include <Vantu/AudioMediaClientObserver.h>
#include <Vantu/Cs.h>
#include <Vantu/Guid.h>
#include <Vantu/Stream.h>
#include <Vantu/ThreadAnnotations.h>

#include <cstdint>
#include <list>
#include <map>
#include <memory>

namespace Vantu {

// The record of one session.
struct AudioMediaClientInfo {
  // The flags exactly as last given to StartAudioMediaClient (any nonzero
  // value counts as set); 0 when the entry is made.
  int32_t talk = 0;
  int32_t toServer = 0;
  // The outputs the session plays to, in the host's order, duplicates kept.
  std::list<Guid> audioOutList;
  // The session's client, created for the session id. Shared by the entries
  // of this session in every copy of the controller that it was copied into;
  // the last reference to go destroys it (Destroy, then delete). Never null.
  std::shared_ptr<AudioMediaClient> client;
};

// Keeps one audio client per session id and records which session holds
// which audio output: an output belongs to at most one session at a time,
// and a start that names an output held by another session is refused.
// Holdings are not kept in step with the sessions: removing a session leaves
// the outputs it holds recorded under its id, and they stay refused to other
// sessions until a stop of that id (or StopAllAudioMediaClient) releases
// them.
//
// The controller owns its clients and never hands a client pointer to the
// host. Observers are borrowed (AudioMediaClientObserver.h says what they may
// do; never call into this controller from one). Records passed to
// PushStream follow the client's rules (AudioMediaClientImpl::PushStream).
//
// A copy (copy construction or assignment) has its own lock and its own
// entries, flags, output lists and holdings, and shares the client objects:
// whichever copy drops a client's last reference stops and destroys it. A
// start or stop through one copy acts on the client that the others see:
// never start it through one copy while stopping it through another.
//
// Threads: every operation holds the controller's one lock, `cs`,
// throughout, so the operations on one controller run one after the other.
// Locks, lock order and copies in full: docs/threading.md.
//
// Memory: a client that cannot be made is ResultNoMemory; the controller's
// own maps and lists raise std::bad_alloc, and the operation that raised it
// has changed nothing (docs/allocation.md).
class VANTU_AMC_API AudioMediaClientController {
 public:
  // An empty controller. Any host thread.
  AudioMediaClientController();
  // Copies both maps of `other` under `other`'s lock; the entries share the
  // clients of `other`'s entries. Any host thread.
  AudioMediaClientController(const AudioMediaClientController& other);
  // Copies `other`'s maps under `other`'s lock, then replaces this
  // controller's under this one's: the two locks are never held at once, so
  // `a = b` and `b = a` on two threads cannot deadlock. The references that
  // this controller held are dropped (each client whose last reference goes
  // is destroyed); a client that both held stays alive. Self-assignment
  // changes nothing. Any host thread; never from OnStream of a client of
  // either controller. Waits for the workers of the clients it destroys.
  AudioMediaClientController& operator=(const AudioMediaClientController& other);
  // RemoveAllAudioMediaClient. Any host thread, once no other thread calls
  // this controller; never from OnStream of its clients.
  ~AudioMediaClientController();

  // Registers `sessionId` with a new client, created for the id and given
  // `observer` (borrowed; not checked here: a null observer makes the start
  // fail with ResultInvalidParam). Results:
  //   ResultOk            registered; also when the id was registered already
  //                       (nothing changes: the client keeps its observer)
  //   ResultNoMemory      no client could be allocated
  //   ResultInvalidParam  `sessionId` is 0 (the client's Create refused it)
  // On failure nothing is registered and no client is left behind.
  // Any host thread; never from OnStream of this controller's clients.
  int AddAudioMediaClient(const uint64_t& sessionId, AudioMediaClientObserver* observer);
  // Unregisters the session and drops this controller's reference to its
  // client (destroying it unless a copy still holds it). Its output holdings
  // stay recorded. An unregistered id: nothing happens.
  // Any host thread; never from OnStream of this controller's clients.
  // Waits for the workers of the clients it stops, while holding `cs`.
  void RemoveAudioMediaClient(const uint64_t& sessionId);
  // As RemoveAudioMediaClient for every session, in ascending session-id
  // order. The output holdings stay recorded.
  // Any host thread; never from OnStream of this controller's clients.
  // Waits for the workers of the clients it stops, while holding `cs`.
  void RemoveAllAudioMediaClient();
  // ResultOk when the session is registered, else ResultNotFound. `client`
  // is neither read nor written: the controller never hands out a client.
  // Any host thread; never from OnStream of this controller's clients.
  int GetAudioMediaClient(const uint64_t& sessionId, AudioMediaClient* client);
  // The client's IsStarted (nonzero while its worker runs), or
  // ResultNotFound (128) for an unregistered id: that is nonzero too, so a
  // host that needs to tell the two apart asks GetAudioMediaClient first.
  // Any host thread; never from OnStream of this controller's clients.
  int IsStartedAudioMediaClient(const uint64_t& sessionId);
  // The client's PushStream result (see AudioMediaClientImpl::PushStream:
  // ResultNotStarted while the session is not started, ...), or
  // ResultNotFound for an unregistered id. The controller does not look at
  // `record`; ownership as the client's PushStream says.
  // Any host thread; never from OnStream of this controller's clients.
  int PushStream(const uint64_t& sessionId, Stream* record);
  // The stored talk and to-server values, as given (not reduced to 0 or 1);
  // 0 for an unregistered id.
  // Any host thread; never from OnStream of this controller's clients.
  int IsTalk(const uint64_t& sessionId);
  int IsToServer(const uint64_t& sessionId);

  // Starts, or restarts with new values, the session's client. First
  // releases every output held under `sessionId` (also when the start is
  // then refused). Results:
  //   ResultOk            running; the flags and the list are those given,
  //                       and the session holds every listed output
  //   ResultNotFound      unregistered id
  //   ResultFailed        an output of `audioOutList` is held by another
  //                       session id (registered or removed); the entry,
  //                       its flags, its list and its client's state stay
  //                       as they were
  //   the client's Start result (ResultInvalidParam without observer,
  //   ResultFailed when the worker could not start): the entry already has
  //   the new flags and list, and the session holds no output
  // `audioOutList` is only read.
  // Any host thread; never from OnStream of this controller's clients.
  int StartAudioMediaClient(const uint64_t& sessionId, int talk, int toServer,
                            std::list<Guid>& audioOutList);
  // Partial stop: a nonzero `talk` or `toServer` clears that stored flag;
  // the outputs of `audioOutList` are removed from the session's list by one
  // ordered merge (exact when both lists are in ascending Guid order: one
  // occurrence removed per occurrence named; otherwise an element may stay)
  // and released wherever this session id holds them. When no flag and no
  // output remain, the client is stopped. For an unregistered id it only
  // releases the named outputs still held under that id. `audioOutList` is
  // only read.
  // Any host thread; never from OnStream of this controller's clients.
  // Waits for the workers of the clients it stops, while holding `cs`.
  void StopAudioMediaClient(const uint64_t& sessionId, int talk, int toServer,
                            std::list<Guid>& audioOutList);
  // Whole stop: clears both flags and the list, stops the client, and
  // releases every output held under `sessionId` (also for an unregistered
  // id).
  // Any host thread; never from OnStream of this controller's clients.
  // Waits for the workers of the clients it stops, while holding `cs`.
  void StopAudioMediaClient(const uint64_t& sessionId);
  // Stops every client in ascending session-id order and releases every
  // output. The flags and lists stay as they were.
  // Any host thread; never from OnStream of this controller's clients.
  // Waits for the workers of the clients it stops, while holding `cs`.
  void StopAllAudioMediaClient();
  // Replaces the content of `audioOutList` with the session's list, in
  // stored order: ResultOk. For an unregistered id: ResultNotFound, and
  // `audioOutList` is left alone.
  // Any host thread; never from OnStream of this controller's clients.
  int GetAudioOutList(const uint64_t& sessionId, std::list<Guid>& audioOutList);

 private:
  friend class AudioMediaClientStatsAccess;
  // The session's client, or null for an unregistered id; the reference
  // keeps the client alive after `cs` is released (so a drain of a session
  // that is removed meanwhile keeps its client until the drain returns).
  // Any host thread.
  std::shared_ptr<AudioMediaClient> SessionClient(const uint64_t& sessionId);

  // The output helpers of the public operations, which hold `cs` already.

  // 1 when every output of `audioOutList` is free or held by `sessionId`,
  // else 0. An empty list gives 1.
  int CheckAudioOutList(const uint64_t& sessionId, std::list<Guid>& audioOutList)
      VANTU_REQUIRES(cs);
  // Releases every output of `sessionId`, then makes it the holder of each
  // output of `audioOutList`. Returns 0.
  int SetAudioOutList(const uint64_t& sessionId, std::list<Guid>& audioOutList) VANTU_REQUIRES(cs);
  // Releases every output held by `sessionId`. Returns 0.
  int DelAudioOutList(const uint64_t& sessionId) VANTU_REQUIRES(cs);
  // Releases each output of `audioOutList` that `sessionId` holds; outputs of
  // other sessions stay. Returns 0.
  int DelAudioOutList(const uint64_t& sessionId, std::list<Guid>& audioOutList) VANTU_REQUIRES(cs);

  // The controller's one lock, re-entrant; guards both maps and every entry.
  Cs cs;
  // Output to the session id that holds it.
  std::map<Guid, uint64_t> audioOutMap VANTU_GUARDED_BY(cs);
  // Session id to its record.
  std::map<uint64_t, AudioMediaClientInfo> clientInfoMap VANTU_GUARDED_BY(cs);
};

}  // namespace Vantu
