// Making Stream records as a host does: one block of bytes, stamped.
#pragma once

#include <Vantu/Stream.h>

#include <cstdint>
#include <memory>
#include <span>

namespace Vantu {
class AudioMediaClientController;
}

namespace Vantu::Tool {

// Records are allocated as arrays of bytes, as the client that takes them
// over releases them.
struct RecordDeleter {
  void operator()(Stream* record) const { DeleteRecord(record); }
};
using RecordPtr = std::unique_ptr<Stream, RecordDeleter>;

// A new encoded audio record of `id` at `timestamp` holding `payload`,
// stamped with the watermark; null when the payload is too large for a
// record or the stamp fails.
RecordPtr MakeEncodedRecord(const StreamId& id, int64_t timestamp, const AudioEncDesc& desc,
                            std::span<const uint8_t> payload);

// The push time travels in the first 8 bytes of the header's last reserved
// field, which belongs to the host and is not under the watermark, so it may
// be written after stamping.
void SetPushTime(Stream* record, int64_t steadyNs);
int64_t GetPushTime(const Stream* record);

// Whether frames of the record's source were given up right before it
// (lost, late or damaged), so that its audio does not continue the
// previous record's. In the byte after the push time, host's and unstamped
// as well.
void SetGapBefore(Stream* record, bool gap);
bool HasGapBefore(const Stream* record);

// Nanoseconds of the steady clock.
int64_t SteadyNowNs();
// Microseconds of the wall clock since 1970.
int64_t RealtimeNowUs();

// Pushes `record` into the session: on ResultOk the client owns it (and
// `record` is empty afterwards); otherwise `record` still holds it. Writes
// the push time just before the push.
int PushRecord(AudioMediaClientController& controller, uint64_t session, RecordPtr& record);

}  // namespace Vantu::Tool
