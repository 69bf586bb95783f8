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
// No decoder for the record's source stream; a decoder that produced more
// than the room it was given.
constexpr int ResultDecoderFailed = 1704;
// The watermark check reports the record as damaged, or its extension area
// cannot be walked.
constexpr int ResultStreamDamaged = 1709;

}  // namespace Vantu
