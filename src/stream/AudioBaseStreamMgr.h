// The audio layer of the stream manager: media-type checks and the two audio
// operations.
#pragma once

#include <Vantu/StreamMgr.h>

namespace Vantu {

class AudioBaseStreamMgr : public StreamMgr {
 public:
  // ResultInvalidParam for null, ResultBadStream when not audio, else
  // PushAudioStream's result.
  int PushStream(Stream* record) override;
  // ResultInvalidParam for a null `in` or `out`, ResultMediaTypeMismatch
  // when `in` is not audio, else DecodeAudioStream's result.
  int DecodeStream(const Stream* in, Stream** out) override;
  // Exactly DecodeStream.
  int DecodeStreamEx(const Stream* in, Stream** out) override;

  // Only PushStream calls it, with a non-null audio record.
  virtual int PushAudioStream(Stream* record) = 0;
  // Only DecodeStream calls it, with a non-null audio record and a non-null
  // `out`.
  virtual int DecodeAudioStream(const Stream* in, Stream** out) = 0;
};

}  // namespace Vantu
