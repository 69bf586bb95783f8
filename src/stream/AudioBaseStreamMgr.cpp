/*
 * Turns away null and non-audio records, then hands the rest to the derived class's audio
 * operations.
 */
#include "stream/AudioBaseStreamMgr.h"

#include <Vantu/Result.h>

namespace Vantu {

int AudioBaseStreamMgr::PushStream(Stream* record) {
  if (record == nullptr) return ResultInvalidParam;
  if (record->mediaType != MediaTypeAudio) return ResultBadStream;
  return PushAudioStream(record);
}

int AudioBaseStreamMgr::DecodeStream(const Stream* in, Stream** out) {
  if (in == nullptr || out == nullptr) return ResultInvalidParam;
  if (in->mediaType != MediaTypeAudio) return ResultMediaTypeMismatch;
  return DecodeAudioStream(in, out);
}

int AudioBaseStreamMgr::DecodeStreamEx(const Stream* in, Stream** out) {
  // The qualified call skips virtual dispatch, so a subclass's override of DecodeStream has no
  // effect here.
  return AudioBaseStreamMgr::DecodeStream(in, out);
}

}  // namespace Vantu
