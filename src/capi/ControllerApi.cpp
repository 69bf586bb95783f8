// The C interface's session controller: a handle around one
// AudioMediaClientController and the observers of its sessions, each of which
// turns OnStream into the callback that its session was added with.
#include <Vantu/vantu.h>

#include <Vantu/AudioMediaClient.h>
#include <Vantu/AudioMediaClientController.h>
#include <Vantu/AudioMediaClientObserver.h>
#include <Vantu/AudioMediaClientStats.h>
#include <Vantu/Cs.h>
#include <Vantu/CsLocker.h>
#include <Vantu/Guid.h>
#include <Vantu/Result.h>

#include "capi/ApiGuard.h"

#include <cstddef>
#include <list>
#include <map>
#include <memory>
#include <new>
#include <utility>

namespace {

// The observer of one session: its callback and user pointer, fixed when the
// session is added.
class SessionCallbackObserver final : public Vantu::AudioMediaClientObserver {
 public:
  SessionCallbackObserver(uint64_t session, VantuSessionCallback called, void* calledUser)
      : sessionId(session), callback(called), user(calledUser) {}

  void OnStream(Vantu::AudioMediaClient*, Vantu::Stream* record) override {
    callback(user, sessionId, Vantu::CApi::ToC(record));
  }

 private:
  const uint64_t sessionId;
  const VantuSessionCallback callback;
  void* const user;
};

using Observers = std::map<uint64_t, std::shared_ptr<SessionCallbackObserver>>;

// The outputs of a C array as the controller takes them. May throw
// std::bad_alloc.
std::list<Vantu::Guid> ToList(const VantuGuid* outputs, size_t count) {
  std::list<Vantu::Guid> list;
  for (size_t i = 0; i < count; ++i) list.push_back(Vantu::CApi::ToGuid(outputs[i]));
  return list;
}

}  // namespace

// The observers are kept in step with the controller's sessions: one entry
// per registered session id, shared, like the session's client, with every
// copy that the session was copied into. A client and its observer are thus
// held by the same controllers, and each controller lets go of the client
// before the observer, so an observer outlives every client that calls it.
struct VantuController {
  VantuController() = default;
  // Copies `source` under its `cs`, so that its sessions and observers are
  // taken in step. May throw std::bad_alloc.
  explicit VantuController(const VantuController& source) : VantuController(Copy(source)) {}

  // Guards `observers` and keeps the registrations of `controller` in step
  // with it: taken by every operation that adds or removes sessions, before
  // the controller's own lock. Pushes, starts and stops do not take it.
  Vantu::Cs cs;
  // Declared before `controller`, so that they outlive its clients.
  Observers observers VANTU_GUARDED_BY(cs);
  Vantu::AudioMediaClientController controller;

  // The sessions and observers of a handle, without its lock. In the
  // handle's order: the controller, with its clients, goes first.
  struct Parts {
    Observers observers;
    Vantu::AudioMediaClientController controller;
  };
  // Copies both of `source` under its `cs`. May throw std::bad_alloc.
  static Parts Copy(const VantuController& source) {
    Vantu::CsLocker lock(source.cs);
    return Parts{source.observers, source.controller};
  }

 private:
  explicit VantuController(Parts&& parts)
      : observers(std::move(parts.observers)), controller(parts.controller) {}
};

using namespace Vantu::CApi;
using Vantu::ResultInvalidParam;
using Vantu::ResultOk;

int vantu_controller_new(VantuController** controller) {
  if (controller == nullptr) return ResultInvalidParam;
  return GuardResult([&] {
    auto* made = new (std::nothrow) VantuController();
    if (made == nullptr) return Vantu::ResultNoMemory;
    *controller = made;
    return ResultOk;
  });
}

int vantu_controller_copy(const VantuController* source, VantuController** copy) {
  if (source == nullptr || copy == nullptr) return ResultInvalidParam;
  return GuardResult([&] {
    auto* made = new (std::nothrow) VantuController(*source);
    if (made == nullptr) return Vantu::ResultNoMemory;
    *copy = made;
    return ResultOk;
  });
}

int vantu_controller_assign(VantuController* target, const VantuController* source) {
  if (target == nullptr || source == nullptr) return ResultInvalidParam;
  if (target == source) return ResultOk;
  return GuardResult([&] {
    // Taken from `source` under its lock alone, then put in under the
    // target's: the two handles' locks are never held at once. The copy
    // holds `source`'s clients and observers; what it drops at the end of
    // this scope is the target's old observers (after the old clients that
    // only the target held were ended by the assignment) and its own
    // references to the clients that the target now shares.
    VantuController::Parts taken = VantuController::Copy(*source);
    Vantu::CsLocker lock(target->cs);
    target->controller = taken.controller;
    target->observers.swap(taken.observers);
    return ResultOk;
  });
}

void vantu_controller_delete(VantuController* controller) {
  GuardVoid([&] { delete controller; });
}

int vantu_controller_add_client(VantuController* controller, uint64_t sessionId,
                                VantuSessionCallback callback, void* user) {
  if (controller == nullptr) return ResultInvalidParam;
  return GuardResult([&] {
    Vantu::CsLocker lock(controller->cs);
    // Registered already: the controller changes nothing, and the session
    // keeps its observer.
    if (controller->observers.count(sessionId) != 0) return ResultOk;
    // The entry first, so that nothing can fail once the session exists.
    auto observer = std::make_shared<SessionCallbackObserver>(sessionId, callback, user);
    const auto entry = controller->observers.emplace(sessionId, std::move(observer)).first;
    int result = Vantu::ResultFailed;
    try {
      result = controller->controller.AddAudioMediaClient(
          sessionId, callback != nullptr ? entry->second.get() : nullptr);
    } catch (...) {
      controller->observers.erase(entry);
      throw;
    }
    if (result != ResultOk) controller->observers.erase(entry);
    return result;
  });
}

void vantu_controller_remove_client(VantuController* controller, uint64_t sessionId) {
  if (controller == nullptr) return;
  GuardVoid([&] {
    Vantu::CsLocker lock(controller->cs);
    // The client goes first (if this was its last controller), its observer
    // after it.
    controller->controller.RemoveAudioMediaClient(sessionId);
    controller->observers.erase(sessionId);
  });
}

void vantu_controller_remove_all_clients(VantuController* controller) {
  if (controller == nullptr) return;
  GuardVoid([&] {
    Vantu::CsLocker lock(controller->cs);
    controller->controller.RemoveAllAudioMediaClient();
    controller->observers.clear();
  });
}

int vantu_controller_get_client(VantuController* controller, uint64_t sessionId) {
  if (controller == nullptr) return ResultInvalidParam;
  return GuardResult(
      [&] { return controller->controller.GetAudioMediaClient(sessionId, nullptr); });
}

int vantu_controller_is_started(VantuController* controller, uint64_t sessionId) {
  if (controller == nullptr) return 0;
  return GuardValue(0, [&] { return controller->controller.IsStartedAudioMediaClient(sessionId); });
}

int vantu_controller_push_stream(VantuController* controller, uint64_t sessionId,
                                 VantuStream* record) {
  if (controller == nullptr) return ResultInvalidParam;
  return GuardResult(
      [&] { return controller->controller.PushStream(sessionId, ToStream(record)); });
}

int vantu_controller_drain(VantuController* controller, uint64_t sessionId,
                           uint32_t timeoutMilliseconds) {
  if (controller == nullptr) return ResultInvalidParam;
  return GuardResult([&] {
    return Vantu::DrainAudioMediaClient(controller->controller, sessionId, timeoutMilliseconds);
  });
}

int vantu_controller_set_queue_limit(VantuController* controller, uint64_t sessionId,
                                     uint64_t maxRecords, uint64_t maxBytes) {
  if (controller == nullptr) return ResultInvalidParam;
  return GuardResult([&] {
    return Vantu::SetAudioMediaClientQueueLimit(controller->controller, sessionId, maxRecords,
                                                maxBytes);
  });
}

int vantu_controller_set_ordering_window(VantuController* controller, uint64_t sessionId,
                                         uint64_t microseconds) {
  if (controller == nullptr) return ResultInvalidParam;
  return GuardResult([&] {
    return Vantu::SetAudioMediaClientOrderingWindow(controller->controller, sessionId,
                                                    microseconds);
  });
}

int vantu_controller_is_talk(VantuController* controller, uint64_t sessionId) {
  if (controller == nullptr) return 0;
  return GuardValue(0, [&] { return controller->controller.IsTalk(sessionId); });
}

int vantu_controller_is_to_server(VantuController* controller, uint64_t sessionId) {
  if (controller == nullptr) return 0;
  return GuardValue(0, [&] { return controller->controller.IsToServer(sessionId); });
}

int vantu_controller_start(VantuController* controller, uint64_t sessionId, int talk, int toServer,
                           const VantuGuid* outputs, size_t count) {
  if (controller == nullptr || (outputs == nullptr && count != 0)) return ResultInvalidParam;
  return GuardResult([&] {
    std::list<Vantu::Guid> list = ToList(outputs, count);
    return controller->controller.StartAudioMediaClient(sessionId, talk, toServer, list);
  });
}

int vantu_controller_stop_partial(VantuController* controller, uint64_t sessionId, int talk,
                                  int toServer, const VantuGuid* outputs, size_t count) {
  if (controller == nullptr || (outputs == nullptr && count != 0)) return ResultInvalidParam;
  return GuardResult([&] {
    std::list<Vantu::Guid> list = ToList(outputs, count);
    controller->controller.StopAudioMediaClient(sessionId, talk, toServer, list);
    return ResultOk;
  });
}

void vantu_controller_stop(VantuController* controller, uint64_t sessionId) {
  if (controller == nullptr) return;
  GuardVoid([&] { controller->controller.StopAudioMediaClient(sessionId); });
}

void vantu_controller_stop_all(VantuController* controller) {
  if (controller == nullptr) return;
  GuardVoid([&] { controller->controller.StopAllAudioMediaClient(); });
}

int vantu_controller_get_audio_out_list(VantuController* controller, uint64_t sessionId,
                                        VantuGuid* outputs, size_t* count) {
  if (controller == nullptr || count == nullptr) return ResultInvalidParam;
  return GuardResult([&] {
    std::list<Vantu::Guid> list;
    const int result = controller->controller.GetAudioOutList(sessionId, list);
    if (result != ResultOk) return result;
    const size_t room = *count;
    *count = list.size();
    if (list.size() > room || (outputs == nullptr && !list.empty())) return ResultInvalidParam;
    size_t i = 0;
    for (const Vantu::Guid& output : list) outputs[i++] = ToC(output);
    return ResultOk;
  });
}

int vantu_controller_get_stats(VantuController* controller, uint64_t sessionId,
                               VantuClientStats* stats) {
  if (controller == nullptr || stats == nullptr) return Vantu::ResultInvalidParam;
  return Vantu::CApi::GuardResult([&] {
    Vantu::AudioClientStats out{};
    const int result = Vantu::GetAudioMediaClientStats(controller->controller, sessionId, out);
    if (result == Vantu::ResultOk) Vantu::CApi::CopyStats(out, *stats);
    return result;
  });
}

int vantu_controller_get_source_stats(VantuController* controller, uint64_t sessionId,
                                      VantuSourceStats* sources, size_t capacity, size_t* count) {
  if (controller == nullptr || count == nullptr) return Vantu::ResultInvalidParam;
  return Vantu::CApi::GuardResult([&] {
    return Vantu::GetAudioMediaClientSourceStats(
        controller->controller, sessionId, Vantu::CApi::AsSourceStats(sources), capacity, *count);
  });
}
