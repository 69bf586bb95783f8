// The C interface's records: allocation as the library releases them, the
// watermark, the format descriptor and the order of ids. Also where the C
// declarations are checked against the C++ ones.
#include <Vantu/vantu.h>

#include <Vantu/AudioFormat.h>
#include <Vantu/Guid.h>
#include <Vantu/Result.h>
#include <Vantu/Stream.h>
#include <Vantu/Watermarker.h>

#include "capi/ApiGuard.h"

#include <cstddef>
#include <cstdint>
#include <new>

namespace {

using namespace Vantu;

// The record: every field at the offset of the C++ field of the same name.
#define VANTU_SAME_FIELD(field)                                            \
  static_assert(offsetof(VantuStream, field) == offsetof(Stream, field) && \
                    sizeof(VantuStream::field) == sizeof(Stream::field),   \
                "VantuStream::" #field " differs from Stream::" #field)
// ToStream and ToC cast record pointers without copying, so both sides read the same bytes. A
// field that moved or changed its width on one side would be misread, hence the build stops here
// and names that field.
VANTU_SAME_FIELD(magic);
VANTU_SAME_FIELD(mediaType);
VANTU_SAME_FIELD(flags);
VANTU_SAME_FIELD(frameKind);
VANTU_SAME_FIELD(encoded);
VANTU_SAME_FIELD(reserved1);
VANTU_SAME_FIELD(desc);
VANTU_SAME_FIELD(reserved2);
VANTU_SAME_FIELD(streamId);
VANTU_SAME_FIELD(timestamp);
VANTU_SAME_FIELD(dataSize);
VANTU_SAME_FIELD(extSize);
VANTU_SAME_FIELD(reserved3);
#undef VANTU_SAME_FIELD
// The size check also catches a field appended to only one of the two structures, which the checks
// by field cannot see. Equal alignment means that an address fit for one type is fit for the
// other.
static_assert(sizeof(VantuStream) == sizeof(Stream) && alignof(VantuStream) == alignof(Stream));

// ToGuid and ToC copy ids with memcpy, using the size of the destination, so a difference in size
// would read past the source or leave bytes unset. Alignment 1 lets a host keep an id at any
// address, even inside a packed structure.
static_assert(sizeof(VantuGuid) == sizeof(Guid) && alignof(VantuGuid) == 1);
static_assert(offsetof(VantuGuid, Data1) == offsetof(Guid, Data1));
static_assert(offsetof(VantuGuid, Data2) == offsetof(Guid, Data2));
static_assert(offsetof(VantuGuid, Data3) == offsetof(Guid, Data3));
static_assert(offsetof(VantuGuid, Data4) == offsetof(Guid, Data4));
// ToStreamId copies in the same way, so the same conditions hold for the id together with its
// index.
static_assert(sizeof(VantuStreamId) == sizeof(StreamId) && alignof(VantuStreamId) == 1);
static_assert(offsetof(VantuStreamId, guid) == offsetof(StreamId, guid));
static_assert(offsetof(VantuStreamId, index) == offsetof(StreamId, index));

// The check on `desc` above compares only its offset and total size. These look inside it, at the
// descriptor variants and at fields within them.
static_assert(sizeof(VantuStreamDesc) == sizeof(StreamDesc));
static_assert(sizeof(VantuAudioRawDesc) == sizeof(AudioRawDesc));
static_assert(offsetof(VantuAudioRawDesc, channels) == offsetof(AudioRawDesc, channels));
static_assert(offsetof(VantuAudioRawDesc, sampleRate) == offsetof(AudioRawDesc, sampleRate));
static_assert(offsetof(VantuAudioRawDesc, bitsPerSample) == offsetof(AudioRawDesc, bitsPerSample));
static_assert(sizeof(VantuAudioEncDesc) == sizeof(AudioEncDesc));
static_assert(sizeof(VantuVideoDesc) == sizeof(VideoDesc));
static_assert(sizeof(VantuVideoRawDesc) == sizeof(VideoRawDesc));
static_assert(sizeof(VantuVideoEncDesc) == sizeof(VideoEncDesc));
static_assert(offsetof(VantuVideoEncDesc, videoFrameType) ==
              offsetof(VideoEncDesc, videoFrameType));

// Offsets are compared as well as the size, because two fields of equal width that traded places
// would leave the size unchanged.
static_assert(sizeof(VantuAudioFormat) == sizeof(AudioFormat));
static_assert(offsetof(VantuAudioFormat, codec) == offsetof(AudioFormat, codec));
static_assert(offsetof(VantuAudioFormat, sampleRate) == offsetof(AudioFormat, sampleRate));
static_assert(offsetof(VantuAudioFormat, channels) == offsetof(AudioFormat, channels));
static_assert(offsetof(VantuAudioFormat, bitsPerCodeWord) ==
              offsetof(AudioFormat, bitsPerCodeWord));
static_assert(offsetof(VantuAudioFormat, framing) == offsetof(AudioFormat, framing));
static_assert(offsetof(VantuAudioFormat, flags) == offsetof(AudioFormat, flags));
static_assert(offsetof(VantuAudioFormat, version) == offsetof(AudioFormat, version));
static_assert(offsetof(VantuAudioFormat, reserved) == offsetof(AudioFormat, reserved));

// The constants: the same numbers as the C++ ones.
static_assert(VANTU_RESULT_OK == ResultOk);
// The C functions return the C++ result codes without translating them, so each pair must be the
// same number.
static_assert(VANTU_RESULT_NO_MEMORY == ResultNoMemory);
static_assert(VANTU_RESULT_INVALID_PARAM == ResultInvalidParam);
static_assert(VANTU_RESULT_FAILED == ResultFailed);
static_assert(VANTU_RESULT_NOT_CREATED == ResultNotCreated);
static_assert(VANTU_RESULT_NOT_STARTED == ResultNotStarted);
static_assert(VANTU_RESULT_NOT_SUPPORTED == ResultNotSupported);
static_assert(VANTU_RESULT_NO_CODEC == ResultNoCodec);
static_assert(VANTU_RESULT_NOT_FOUND == ResultNotFound);
static_assert(VANTU_RESULT_BAD_STREAM == ResultBadStream);
static_assert(VANTU_RESULT_MEDIA_TYPE_MISMATCH == ResultMediaTypeMismatch);
static_assert(VANTU_RESULT_DECODER_FAILED == ResultDecoderFailed);
static_assert(VANTU_RESULT_STREAM_DAMAGED == ResultStreamDamaged);
static_assert(VANTU_RESULT_FRAME_DAMAGED == ResultFrameDamaged);
static_assert(VANTU_RESULT_DECODER_FAULT == ResultDecoderFault);
static_assert(VANTU_RESULT_TIMED_OUT == ResultTimedOut);
static_assert(VANTU_RESULT_QUEUE_FULL == ResultQueueFull);

static_assert(VANTU_STREAM_MAGIC == StreamMagic);
static_assert(VANTU_MEDIA_TYPE_VIDEO == MediaTypeVideo);
static_assert(VANTU_MEDIA_TYPE_AUDIO == MediaTypeAudio);
static_assert(VANTU_FRAME_KIND_SYNC == FrameKindSync);
static_assert(VANTU_STREAM_HEADER_SIZE == StreamHeaderSize);
static_assert(VANTU_STREAM_EXT_WATERMARK == StreamExtWatermark);
static_assert(VANTU_WATERMARK_EXT_SIZE == WatermarkExtSize);

// Codec and framing numbers go through vantu_record_set_audio_format unconverted, so a host's
// constant must already be the C++ value.
static_assert(VANTU_AUDIO_CODEC_NONE == AudioCodecNone);
static_assert(VANTU_AUDIO_CODEC_PCMU == AudioCodecPcmu);
static_assert(VANTU_AUDIO_CODEC_PCMA == AudioCodecPcma);
static_assert(VANTU_AUDIO_CODEC_G726 == AudioCodecG726);
static_assert(VANTU_AUDIO_CODEC_G722 == AudioCodecG722);
static_assert(VANTU_AUDIO_CODEC_AAC == AudioCodecAac);
static_assert(VANTU_AUDIO_CODEC_MP2 == AudioCodecMp2);
static_assert(VANTU_AUDIO_CODEC_MP3 == AudioCodecMp3);
static_assert(VANTU_AUDIO_CODEC_L16 == AudioCodecL16);
static_assert(VANTU_AUDIO_CODEC_OPUS == AudioCodecOpus);
static_assert(VANTU_AUDIO_FRAMING_AAC_ADTS == AudioFramingAacAdts);
static_assert(VANTU_AUDIO_FRAMING_AAC_RAW == AudioFramingAacRaw);
static_assert(VANTU_AUDIO_FRAMING_G726_LSB_FIRST == AudioFramingG726LsbFirst);
static_assert(VANTU_AUDIO_FRAMING_G726_MSB_FIRST == AudioFramingG726MsbFirst);
static_assert(VANTU_AUDIO_FRAMING_L16_BIG_ENDIAN == AudioFramingL16BigEndian);
static_assert(VANTU_AUDIO_FRAMING_L16_LITTLE_ENDIAN == AudioFramingL16LittleEndian);
static_assert(VANTU_AUDIO_FORMAT_VERSION == AudioFormatVersion);

}  // namespace

using namespace Vantu::CApi;

// `size` counts the whole record, header included, not just the payload. The block starts zeroed,
// so the caller still has to fill in the header fields, `magic` among them. The answer is null for
// a size below the header, a size that size_t cannot hold, or a failed allocation.
VantuStream* vantu_record_alloc(uint64_t size) {
  if (size < Vantu::StreamHeaderSize) return nullptr;
  const auto bytes = static_cast<size_t>(size);
  // Where size_t has 32 bits, a request for 0x100000010 bytes would be cut to 0x10 and yield a
  // 16-byte block for a record of over 4 GiB. Comparing the converted value with the original
  // refuses it.
  if (bytes != size) return nullptr;
  // Exactly the allocation that DeleteRecord releases.
  uint8_t* block = new (std::nothrow) uint8_t[bytes]();
  return reinterpret_cast<VantuStream*>(block);
}

// Records from vantu_record_alloc come from C++ new[], so a host must release them here and not
// with the C library's free().
void vantu_record_free(VantuStream* record) { Vantu::DeleteRecord(ToStream(record)); }

uint8_t* vantu_record_payload(VantuStream* record) {
  if (record == nullptr) return nullptr;
  return Vantu::StreamPayload(ToStream(record));
}

// Exceptions become result codes in GuardResult; otherwise the code from StampWatermark is
// returned as it stands.
int vantu_record_stamp_watermark(VantuStream* record, uint64_t bufferSize) {
  return GuardResult([&] { return Vantu::StampWatermark(ToStream(record), bufferSize); });
}

void vantu_record_set_audio_format(VantuStream* record, uint16_t codec, uint32_t sampleRate,
                                   uint8_t channels, uint8_t bitsPerCodeWord, uint8_t framing) {
  if (record == nullptr) return;
  // Only the encoded-audio descriptor is handed over, so header fields outside it, such as
  // `mediaType` and `encoded`, remain for the caller to set.
  Vantu::SetAudioFormat(ToStream(record)->desc.audioEnc, codec, sampleRate, channels,
                        bitsPerCodeWord, framing);
}

int vantu_guid_compare(const VantuGuid* a, const VantuGuid* b) {
  // A null id sorts before any other: null against an id gives 0 - 1 = -1, the reverse gives 1,
  // and two nulls give 0. The order therefore stays total and neither pointer is read when one is
  // missing.
  if (a == nullptr || b == nullptr) return (a != nullptr) - (b != nullptr);
  return ToGuid(*a).Compare(ToGuid(*b));
}

int vantu_stream_id_compare(const VantuStreamId* a, const VantuStreamId* b) {
  // Nulls follow the same rule as in vantu_guid_compare.
  if (a == nullptr || b == nullptr) return (a != nullptr) - (b != nullptr);
  const Vantu::StreamId left = ToStreamId(*a);
  const Vantu::StreamId right = ToStreamId(*b);
  // The three-way answer is built from operator< alone, tried in both directions. If neither id is
  // less than the other they count as equal and the result is 0.
  if (left < right) return -1;
  return right < left ? 1 : 0;
}
