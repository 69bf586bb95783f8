// What every function of the C interface shares: no exception leaves it, and
// the C structures are the C++ ones.
#pragma once

#include <Vantu/AudioMediaClientStats.h>
#include <Vantu/Guid.h>
#include <Vantu/Result.h>
#include <Vantu/Stream.h>
#include <Vantu/vantu.h>

#include <cstddef>
#include <cstring>
#include <new>

namespace Vantu::CApi {

// Runs `operation`, which returns a result code, and answers the exceptions
// that may come out of it: std::bad_alloc (the controller's containers, and
// this layer's own bookkeeping) as ResultNoMemory, anything else as
// ResultFailed. The C++ operations promise that a throwing operation has
// changed nothing, so neither has the C function.
template <typename Operation>
int GuardResult(Operation&& operation) noexcept {
  try {
    return operation();
  } catch (const std::bad_alloc&) {
    return ResultNoMemory;
  } catch (...) {
    return ResultFailed;
  }
}

// The same for an operation whose answer is a value: `fallback` when it
// throws (none of these operations is known to).
template <typename Value, typename Operation>
Value GuardValue(Value fallback, Operation&& operation) noexcept {
  try {
    return operation();
  } catch (...) {
    return fallback;
  }
}

// The same for an operation that reports nothing.
template <typename Operation>
void GuardVoid(Operation&& operation) noexcept {
  try {
    operation();
  } catch (...) {
    // Nothing to report to: the C++ operations behind these throw nothing.
  }
}

// The C record is the C++ record: same layout, checked in RecordApi.cpp.
inline Stream* ToStream(VantuStream* record) { return reinterpret_cast<Stream*>(record); }
inline const Stream* ToStream(const VantuStream* record) {
  return reinterpret_cast<const Stream*>(record);
}
inline VantuStream* ToC(Stream* record) { return reinterpret_cast<VantuStream*>(record); }

inline Guid ToGuid(const VantuGuid& guid) {
  Guid result;
  std::memcpy(&result, &guid, sizeof result);
  return result;
}
inline VantuGuid ToC(const Guid& guid) {
  VantuGuid result;
  std::memcpy(&result, &guid, sizeof result);
  return result;
}
inline StreamId ToStreamId(const VantuStreamId& id) {
  StreamId result;
  std::memcpy(&result, &id, sizeof result);
  return result;
}

// The statistics structures of the C interface are the C++ ones, field for
// field.
#define VANTU_SAME_FIELD(c, cpp, field) static_assert(offsetof(c, field) == offsetof(cpp, field))
static_assert(sizeof(VantuRecordCounts) == sizeof(AudioRecordCounts));
VANTU_SAME_FIELD(VantuRecordCounts, AudioRecordCounts, refusedBytes);
VANTU_SAME_FIELD(VantuRecordCounts, AudioRecordCounts, maxLateness);
static_assert(sizeof(VantuClientStats) == sizeof(AudioClientStats));
VANTU_SAME_FIELD(VantuClientStats, AudioClientStats, queuedRecords);
VANTU_SAME_FIELD(VantuClientStats, AudioClientStats, latency);
static_assert(VANTU_LATENCY_BUCKET_COUNT == LatencyBucketCount);
static_assert(VANTU_LATENCY_SAMPLE_INTERVAL == LatencySampleInterval);
static_assert(sizeof(VantuSourceStats) == sizeof(AudioSourceStats));
VANTU_SAME_FIELD(VantuSourceStats, AudioSourceStats, counts);
#undef VANTU_SAME_FIELD

inline void CopyStats(const AudioClientStats& from, VantuClientStats& to) {
  std::memcpy(&to, &from, sizeof to);
}
inline AudioSourceStats* AsSourceStats(VantuSourceStats* sources) {
  return reinterpret_cast<AudioSourceStats*>(sources);
}

}  // namespace Vantu::CApi
