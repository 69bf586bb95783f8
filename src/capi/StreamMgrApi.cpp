// The C interface's stream manager: a handle around one StreamMgr and the
// MallocObserver that calls the host's C allocator pair.
#include <Vantu/vantu.h>

#include <Vantu/MallocObserver.h>
#include <Vantu/Result.h>
#include <Vantu/StreamMgr.h>

#include "capi/ApiGuard.h"

#include <memory>
#include <new>

namespace {

// The host's pair behind the MallocObserver interface.
class AllocatorObserver final : public Vantu::MallocObserver {
 public:
  void* Malloc(const uint64_t& size) override { return mallocFunction(user, size); }
  void Free(void* record) override { freeFunction(user, record); }

  VantuMallocFunction mallocFunction = nullptr;
  VantuFreeFunction freeFunction = nullptr;
  void* user = nullptr;
};

}  // namespace

struct VantuStreamMgr {
  // Declared before `mgr`, so that it outlives the manager, which gives its
  // queued records back through it when it ends.
  AllocatorObserver allocator;
  // Owned; never null once the handle is handed out.
  std::unique_ptr<Vantu::StreamMgr> mgr;
};

using namespace Vantu::CApi;
using Vantu::ResultInvalidParam;
using Vantu::ResultOk;

int vantu_stream_mgr_new(VantuStreamMgr** mgr) {
  if (mgr == nullptr) return ResultInvalidParam;
  return GuardResult([&] {
    std::unique_ptr<VantuStreamMgr> handle(new (std::nothrow) VantuStreamMgr());
    if (handle == nullptr) return Vantu::ResultNoMemory;
    Vantu::StreamMgr* made = nullptr;
    const int result = Vantu::CreateAudioStreamMgr(made);
    if (result != ResultOk) return result;
    handle->mgr.reset(made);
    *mgr = handle.release();
    return ResultOk;
  });
}

void vantu_stream_mgr_delete(VantuStreamMgr* mgr) {
  GuardVoid([&] { delete mgr; });
}

int vantu_stream_mgr_set_allocator(VantuStreamMgr* mgr, VantuMallocFunction mallocFunction,
                                   VantuFreeFunction freeFunction, void* user) {
  if (mgr == nullptr || (mallocFunction == nullptr) != (freeFunction == nullptr)) {
    return ResultInvalidParam;
  }
  return GuardResult([&] {
    // The manager stops using the old pair before it is replaced.
    mgr->mgr->SetObserver(nullptr);
    mgr->allocator.mallocFunction = mallocFunction;
    mgr->allocator.freeFunction = freeFunction;
    mgr->allocator.user = user;
    if (mallocFunction != nullptr) mgr->mgr->SetObserver(&mgr->allocator);
    return ResultOk;
  });
}

void vantu_stream_mgr_load_codecs(VantuStreamMgr* mgr) {
  if (mgr == nullptr) return;
  GuardVoid([&] { mgr->mgr->LoadCodecs(); });
}

void vantu_stream_mgr_reset(VantuStreamMgr* mgr) {
  if (mgr == nullptr) return;
  GuardVoid([&] { mgr->mgr->Reset(); });
}

int vantu_stream_mgr_push_stream(VantuStreamMgr* mgr, VantuStream* record) {
  if (mgr == nullptr) return ResultInvalidParam;
  return GuardResult([&] { return mgr->mgr->PushStream(ToStream(record)); });
}

void vantu_stream_mgr_remove_stream(VantuStreamMgr* mgr, const VantuStreamId* id) {
  if (mgr == nullptr || id == nullptr) return;
  GuardVoid([&] { mgr->mgr->RemoveStream(ToStreamId(*id)); });
}

VantuStream* vantu_stream_mgr_pop_stream(VantuStreamMgr* mgr) {
  if (mgr == nullptr) return nullptr;
  return GuardValue<VantuStream*>(nullptr, [&] { return ToC(mgr->mgr->PopStream()); });
}

int vantu_stream_mgr_decode_stream(VantuStreamMgr* mgr, const VantuStream* in, VantuStream** out) {
  if (mgr == nullptr || out == nullptr) return ResultInvalidParam;
  *out = nullptr;
  return GuardResult([&] {
    Vantu::Stream* decoded = nullptr;
    const int result = mgr->mgr->DecodeStream(ToStream(in), &decoded);
    // Written on every result, unlike the C++ `*out`, which a decode that
    // fails before it has a buffer leaves alone: a C host need not set it.
    *out = result == ResultOk ? ToC(decoded) : nullptr;
    return result;
  });
}

uint64_t vantu_stream_mgr_get_stream_count(VantuStreamMgr* mgr) {
  if (mgr == nullptr) return 0;
  return GuardValue<uint64_t>(0, [&] { return mgr->mgr->GetStreamCount(); });
}

uint64_t vantu_stream_mgr_get_source_stream_count(VantuStreamMgr* mgr, const VantuStreamId* id) {
  if (mgr == nullptr || id == nullptr) return 0;
  return GuardValue<uint64_t>(0, [&] { return mgr->mgr->GetSourceStreamCount(ToStreamId(*id)); });
}

int vantu_stream_mgr_is_empty(VantuStreamMgr* mgr) {
  if (mgr == nullptr) return 0;
  return GuardValue(0, [&] { return mgr->mgr->IsEmpty(); });
}

void vantu_stream_mgr_block_stream(VantuStreamMgr* mgr, const VantuStreamId* id) {
  if (mgr == nullptr || id == nullptr) return;
  GuardVoid([&] { mgr->mgr->BlockStream(ToStreamId(*id)); });
}

void vantu_stream_mgr_clear(VantuStreamMgr* mgr) {
  if (mgr == nullptr) return;
  GuardVoid([&] { mgr->mgr->Clear(); });
}

void vantu_stream_mgr_skip_stream_to(VantuStreamMgr* mgr, const VantuStreamId* id, int64_t time) {
  if (mgr == nullptr || id == nullptr) return;
  GuardVoid([&] { mgr->mgr->SkipStreamTo(ToStreamId(*id), time); });
}

VantuStream* vantu_stream_mgr_peek_stream(VantuStreamMgr* mgr) {
  if (mgr == nullptr) return nullptr;
  return GuardValue<VantuStream*>(nullptr, [&] { return ToC(mgr->mgr->PeekStream()); });
}

void vantu_stream_mgr_advance_stream(VantuStreamMgr* mgr) {
  if (mgr == nullptr) return;
  GuardVoid([&] { mgr->mgr->AdvanceStream(); });
}
