// Media ids: 64-bit numbers that every media client holds for its life.
#pragma once

#include <Vantu/CommonExport.h>

#include <cstdint>

namespace Vantu {

// A fresh id: never 0, never one that is still held. Any thread.
VANTU_COMMON_API uint64_t CreateMediaId();

// Releases `id`. The caller sets its own copy to 0 afterwards. Releasing 0,
// or an id twice, is harmless. Any thread.
VANTU_COMMON_API void DestroyMediaId(const uint64_t& id);

}  // namespace Vantu
