// Result codes of the library and its platform.
#pragma once

// VANTU_RESULT_CODES(X) calls X(name, value, meaning) once for each code:
// its constant's name, its value and a one-sentence meaning. It defines the
// constants below and ResultName and ResultMeaning (<Vantu/ResultText.h>), so
// that every code has both. Values are fixed; a new code gets a new value.
// clang-format off
#define VANTU_RESULT_CODES(X) \
  X(ResultOk, 0, "The operation succeeded.") \
  /* An object or buffer could not be allocated; a client without a stream \
     manager. */ \
  X(ResultNoMemory, 102, "An object or buffer could not be allocated.") \
  /* A null or zero argument, a record that is not audio, a start without an \
     observer, a record to decode that lacks the magic or is not encoded. */ \
  X(ResultInvalidParam, 104, "An argument is null, zero or not fit for the operation.") \
  /* The worker or its event could not be started; no decoder could be \
     obtained; an output is held by another session. */ \
  X(ResultFailed, 105, "The operation could not be carried out.") \
  /* Start on a client that is not created. */ \
  X(ResultNotCreated, 122, "The client is not created.") \
  /* PushStream on a client whose worker does not run. */ \
  X(ResultNotStarted, 124, "The client's worker does not run.") \
  /* Streaming control on the audio client. */ \
  X(ResultNotSupported, 126, "The operation is not supported here.") \
  /* No plug-in accepts a format (inside the codec manager only). */ \
  X(ResultNoCodec, 127, "No codec plug-in accepts the format.") \
  /* Unregistered session id; a folder or plug-in that does not exist. */ \
  X(ResultNotFound, 128, "The session, folder or plug-in does not exist.") \
  /* A record that is not audio reaches the stream manager's push. */ \
  X(ResultBadStream, 132, "The record is not an audio record.") \
  /* A record that is not audio is given to decoding. */ \
  X(ResultMediaTypeMismatch, 1703, "The record to decode is not audio.") \
  /* No decoder for the record's source stream: no plug-ins loaded, or none \
     accepts the record's format. */ \
  X(ResultDecoderFailed, 1704, "No decoder could be had for the record's source stream.") \
  /* The watermark check reports the record as damaged, or its extension \
     area cannot be walked. */ \
  X(ResultStreamDamaged, 1709, "The record's watermark check reports it damaged.") \
  /* The source's decoder refused this frame: damaged, truncated, not whole \
     frames of its format, or decoding to more than the room. The codec \
     plug-ins answer it; the source's next record may decode. */ \
  X(ResultFrameDamaged, 1710, "The decoder refused the frame as damaged or incomplete.") \
  /* The source's decoder broke its contract: it threw an exception, or \
     reported more output than the room it was given. The output is not \
     used. */ \
  X(ResultDecoderFault, 1711, "The decoder broke its contract; its output was dropped.") \
  /* A wait (a drain) ran out of time before it got there. */ \
  X(ResultTimedOut, 1712, "The wait ran out of time.") \
  /* A push refused because the client holds as much as its queue limit \
     allows; the caller keeps the record. */ \
  X(ResultQueueFull, 1713, "The client's queue is full; the caller keeps the record.")
// clang-format on

namespace Vantu {

#define VANTU_RESULT_CONSTANT(name, value, meaning) constexpr int name = value;
VANTU_RESULT_CODES(VANTU_RESULT_CONSTANT)
#undef VANTU_RESULT_CONSTANT

}  // namespace Vantu
