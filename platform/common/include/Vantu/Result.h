// Result codes of the library and its platform.
#pragma once

namespace Vantu {

constexpr int ResultOk = 0;
// An object or buffer could not be allocated; a client without a stream manager.
constexpr int ResultNoMemory = 102;
// A null or zero argument, a record that is not audio, a start without an
// observer, a record to decode that lacks the magic or is not encoded.
constexpr int ResultInvalidParam = 104;
// The worker or its event could not be started; no decoder could be
// obtained; an output is held by another session.
constexpr int ResultFailed = 105;
// Start on a client that is not created.
constexpr int ResultNotCreated = 122;
// PushStream on a client whose worker does not run.
constexpr int ResultNotStarted = 124;
// Streaming control on the audio client.
constexpr int ResultNotSupported = 126;
// No plug-in accepts a format (inside the codec manager only).
constexpr int ResultNoCodec = 127;
// Unregistered session id; a folder or plug-in that does not exist.
constexpr int ResultNotFound = 128;
// A record that is not audio reaches the stream manager's push.
constexpr int ResultBadStream = 132;
// A record that is not audio is given to decoding.
constexpr int ResultMediaTypeMismatch = 1703;
// No decoder for the record's source stream: no plug-ins loaded, or none
// accepts the record's format.
constexpr int ResultDecoderFailed = 1704;
// The watermark check reports the record as damaged, or its extension area
// cannot be walked.
constexpr int ResultStreamDamaged = 1709;
// The source's decoder refused this frame: damaged, truncated, not whole
// frames of its format, or decoding to more than the room. The codec
// plug-ins answer it; the source's next record may decode.
constexpr int ResultFrameDamaged = 1710;
// The source's decoder broke its contract: it threw an exception, or
// reported more output than the room it was given. The output is not used.
constexpr int ResultDecoderFault = 1711;
// A wait (a drain) ran out of time before it got there.
constexpr int ResultTimedOut = 1712;
// A push refused because the client holds as much as its queue limit
// allows; the caller keeps the record.
constexpr int ResultQueueFull = 1713;

}  // namespace Vantu
