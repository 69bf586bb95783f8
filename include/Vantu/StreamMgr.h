// The stream manager interface: buffering, ordering and decoding of records.
#pragma once

#include <Vantu/AudioMediaClientExport.h>
#include <Vantu/MallocObserver.h>
#include <Vantu/Stream.h>

#include <cstdint>

namespace Vantu {

// Memory: a failed allocation is ResultNoMemory where an operation has a
// result, and changes nothing; no exception leaves the manager
// (docs/allocation.md).
//
// Operations in the order of their virtual slots, which is binary interface.
// The manager takes no lock of its own and is not safe for concurrent calls:
// its user serialises every call (an audio client's manager is used by its
// worker alone; docs/threading.md).
class StreamMgr {
 public:
  // Releases everything the manager holds; queued records are given back as
  // Clear does.
  virtual ~StreamMgr() = default;
  // Stores the allocator observer (a long-term borrow: it must outlive the
  // manager) and hands it to the per-source queues. Null removes it.
  virtual void SetObserver(MallocObserver* observer) = 0;
  // Loads the codec plug-ins from the codec folder beside the library.
  virtual void LoadCodecs() = 0;
  // Clear, then empties the block list, releases every cached decoder and
  // unloads the codec plug-ins.
  virtual void Reset() = 0;
  // Accepts one record: ResultOk (the manager owns the record),
  // ResultInvalidParam for null, ResultBadStream when it is not audio,
  // ResultStreamDamaged when its watermark check fails, ResultNoMemory when
  // its queue cannot grow (on each of these the caller keeps it).
  virtual int PushStream(Stream* record) = 0;
  // Forgets one source: its queued records, its block-list entry, its decoder.
  virtual void RemoveStream(const StreamId& id) = 0;
  // The next record in delivery order, owned by the caller; null when empty.
  virtual Stream* PopStream() = 0;
  // Decodes one record into a new PCM record, owned by the caller on ResultOk
  // and released through the MallocObserver's Free, or with delete[] when it
  // was made while no observer was set. ResultOk; ResultInvalidParam for a
  // null `in` or `out`, a record whose magic is not 'm' or that is not
  // encoded; ResultMediaTypeMismatch when it is not audio; ResultNoMemory
  // when no output buffer, or no room for the source's decoder, can be had;
  // ResultDecoderFailed when no decoder serves the source (no plug-ins
  // loaded, none accepts the format, or the one chosen threw while it was
  // readied); ResultDecoderFault when the decoder broke its contract (it
  // threw, or claimed more output than the room); otherwise the decoder's
  // own nonzero result, such as ResultFrameDamaged. On failure `*out` is
  // null once an output buffer was obtained (and given back), and not
  // written before that. `in` stays the caller's. The manager stays usable
  // after any failure; a decoder that failed one record stays the source's.
  virtual int DecodeStream(const Stream* in, Stream** out) = 0;
  // Exactly DecodeStream.
  virtual int DecodeStreamEx(const Stream* in, Stream** out) = 0;
  virtual uint64_t GetStreamCount() = 0;
  virtual uint64_t GetSourceStreamCount(const StreamId& id) = 0;
  virtual int IsEmpty() = 0;
  // Enters the source in the block list and discards its queued records.
  virtual void BlockStream(const StreamId& id) = 0;
  // Discards every queued record and empties the block list.
  virtual void Clear() = 0;
  // Enters the source in the block list and discards its records from the
  // oldest on while their timestamp is not later than `time`.
  virtual void SkipStreamTo(const StreamId& id, const int64_t& time) = 0;
  // The next record without removing it, or null.
  virtual Stream* PeekStream() = 0;
  // Unlinks the next record without releasing it: the caller of PeekStream
  // then owns it.
  virtual void AdvanceStream() = 0;
};

// Makes a new audio stream manager (the one an audio client uses) for a host
// that wants to decode records itself: LoadCodecs loads the plug-ins from the
// codec folder beside this library. The caller owns the manager and deletes
// it through its virtual destructor. ResultOk, or ResultNoMemory when no
// manager can be made (then `mgr` is left as it was). Any thread.
VANTU_AMC_API int CreateAudioStreamMgr(StreamMgr*& mgr);

}  // namespace Vantu
