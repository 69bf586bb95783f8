/*
 * Offers statistics, draining, queue limits and ordering windows as free functions, each in one
 * form for a client pointer and one for a controller with a session id. Both forms end in
 * OnClient, which finds the library's implementation behind the interface and runs a lambda on it;
 * the session form first goes through OnSession, which holds a reference to the client throughout
 * the call. The lambdas reach the implementation through one access class, and results come back
 * as codes.
 */
#include <Vantu/AudioMediaClientStats.h>

#include <Vantu/AudioMediaClientController.h>
#include <Vantu/AudioMediaClientImpl.h>
#include <Vantu/Result.h>

#include <memory>

namespace Vantu {

// Reaches the statistics operations of the library's own clients, and the
// clients of a controller's sessions.
class AudioMediaClientStatsAccess {
 public:
  // The cast gives null for a client of another implementation, so such a client ends up treated
  // like a null pointer.
  static AudioMediaClientImpl* Impl(AudioMediaClient* client) {
    return client == nullptr ? nullptr : dynamic_cast<AudioMediaClientImpl*>(client);
  }

  // The session's client, kept alive by the reference while the caller
  // uses it without the controller's lock; null for an unregistered id.
  static std::shared_ptr<AudioMediaClient> Session(AudioMediaClientController& controller,
                                                   const uint64_t& sessionId) {
    return controller.SessionClient(sessionId);
  }

  static int GetStats(AudioMediaClientImpl& c, AudioClientStats& s) { return c.GetStats(s); }
  static int GetSourceStats(AudioMediaClientImpl& c, AudioSourceStats* s, size_t capacity,
                            size_t& count) {
    return c.GetSourceStats(s, capacity, count);
  }
  static int Drain(AudioMediaClientImpl& c, uint32_t timeout) { return c.Drain(timeout); }
  static void SetQueueLimit(AudioMediaClientImpl& c, uint64_t records, uint64_t bytes) {
    c.SetQueueLimit(records, bytes);
  }
  static void SetOrderingWindow(AudioMediaClientImpl& c, uint64_t microseconds) {
    c.SetOrderingWindow(microseconds);
  }
};

namespace {

using Access = AudioMediaClientStatsAccess;

// Runs `operation` on the library client behind `client`.
template <class Operation>
int OnClient(AudioMediaClient* client, Operation&& operation) {
  AudioMediaClientImpl* const impl = Access::Impl(client);
  if (impl == nullptr) return ResultInvalidParam;
  return operation(*impl);
}

template <class Operation>
int OnSession(AudioMediaClientController& controller, const uint64_t& sessionId,
              Operation&& operation) {
  // Declared outside the try block so that the reference lasts until the operation returns: a
  // drain may block for long, and the session may be unregistered meanwhile.
  std::shared_ptr<AudioMediaClient> client;
  try {
    client = Access::Session(controller, sessionId);
  } catch (const std::bad_alloc&) {
    return ResultNoMemory;
  }
  // An unknown session is told apart from a session whose client is of another type, which
  // OnClient answers with ResultInvalidParam.
  if (!client) return ResultNotFound;
  return OnClient(client.get(), operation);
}

}  // namespace

// `stats` is written only on success; on an error it keeps its former contents.
int GetAudioMediaClientStats(AudioMediaClient* client, AudioClientStats& stats) {
  return OnClient(client, [&](AudioMediaClientImpl& c) { return Access::GetStats(c, stats); });
}

// `count` receives the number of all sources, even beyond `capacity`: with 5 sources and a
// capacity of 3, three entries are copied and `count` is 5. Null `sources` with capacity 0 just
// asks for the number.
int GetAudioMediaClientSourceStats(AudioMediaClient* client, AudioSourceStats* sources,
                                   size_t capacity, size_t& count) {
  return OnClient(client, [&](AudioMediaClientImpl& c) {
    return Access::GetSourceStats(c, sources, capacity, count);
  });
}

// Blocks the caller until what was pushed before the call is dealt with, or the time is up;
// 0xFFFFFFFF means no limit.
int DrainAudioMediaClient(AudioMediaClient* client, uint32_t timeoutMilliseconds) {
  return OnClient(client,
                  [&](AudioMediaClientImpl& c) { return Access::Drain(c, timeoutMilliseconds); });
}

// A limit of 0 is no limit. The check looks at what is queued before the push, so bytes can
// overshoot: with a limit of 1000 and 900 queued, a 500-byte record is still accepted, and the
// next push gets ResultQueueFull.
int SetAudioMediaClientQueueLimit(AudioMediaClient* client, uint64_t maxRecords,
                                  uint64_t maxBytes) {
  return OnClient(client, [&](AudioMediaClientImpl& c) {
    Access::SetQueueLimit(c, maxRecords, maxBytes);
    return ResultOk;
  });
}

int GetAudioMediaClientStats(AudioMediaClientController& controller, const uint64_t& sessionId,
                             AudioClientStats& stats) {
  return OnSession(controller, sessionId,
                   [&](AudioMediaClientImpl& c) { return Access::GetStats(c, stats); });
}

int GetAudioMediaClientSourceStats(AudioMediaClientController& controller,
                                   const uint64_t& sessionId, AudioSourceStats* sources,
                                   size_t capacity, size_t& count) {
  return OnSession(controller, sessionId, [&](AudioMediaClientImpl& c) {
    return Access::GetSourceStats(c, sources, capacity, count);
  });
}

int DrainAudioMediaClient(AudioMediaClientController& controller, const uint64_t& sessionId,
                          uint32_t timeoutMilliseconds) {
  return OnSession(controller, sessionId,
                   [&](AudioMediaClientImpl& c) { return Access::Drain(c, timeoutMilliseconds); });
}

int SetAudioMediaClientQueueLimit(AudioMediaClientController& controller, const uint64_t& sessionId,
                                  uint64_t maxRecords, uint64_t maxBytes) {
  return OnSession(controller, sessionId, [&](AudioMediaClientImpl& c) {
    Access::SetQueueLimit(c, maxRecords, maxBytes);
    return ResultOk;
  });
}

// 0 turns the window off; values above 2^40 are silently cut to that, which keeps the conversion
// to nanoseconds within 64 bits.
int SetAudioMediaClientOrderingWindow(AudioMediaClient* client, uint64_t microseconds) {
  return OnClient(client, [&](AudioMediaClientImpl& c) {
    Access::SetOrderingWindow(c, microseconds);
    return ResultOk;
  });
}

int SetAudioMediaClientOrderingWindow(AudioMediaClientController& controller,
                                      const uint64_t& sessionId, uint64_t microseconds) {
  return OnSession(controller, sessionId, [&](AudioMediaClientImpl& c) {
    Access::SetOrderingWindow(c, microseconds);
    return ResultOk;
  });
}

}  // namespace Vantu
