// The layout of AudioEncDesc that the platform's audio codec plug-ins read
// (which codec, and the few parameters that the payload does not carry
// itself), and the PCM format they decode to.
#pragma once

#include <Vantu/Stream.h>

#include <cstddef>
#include <cstdint>
#include <cstring>

namespace Vantu {

// The format of every decoded record: 1 channel, 8000 samples per second, 16
// bits per sample (signed, little-endian). The stream manager presets a
// decode's output descriptor to it, and every audio decoder writes it.
constexpr AudioRawDesc DecodedAudioDesc = {1, 8000, 16};

// Codec identifiers, AudioFormat::codec. 0 is no format: a descriptor left
// zeroed is accepted by no plug-in. The values are fixed; new codecs get new
// numbers.
constexpr uint16_t AudioCodecNone = 0;
// G.711 mu-law, one byte per sample.
constexpr uint16_t AudioCodecPcmu = 1;
// G.711 A-law, one byte per sample.
constexpr uint16_t AudioCodecPcma = 2;
// G.726 ADPCM at 8000 samples per second; bitsPerCodeWord 2 to 5 gives 16,
// 24, 32 or 40 kbit/s; framing gives the bit packing.
constexpr uint16_t AudioCodecG726 = 3;
// G.722 at 64 kbit/s: 16000 samples per second of audio (sampleRate 16000;
// 8000, the clock rate RTP uses for it, and 0 mean the same).
constexpr uint16_t AudioCodecG722 = 4;
// AAC-LC; framing gives ADTS or raw access units.
constexpr uint16_t AudioCodecAac = 5;
// MPEG-1/2 audio layer II frames, each with its header.
constexpr uint16_t AudioCodecMp2 = 6;
// MPEG-1/2/2.5 audio layer III frames, each with its header.
constexpr uint16_t AudioCodecMp3 = 7;
// Linear 16-bit signed PCM, interleaved; framing gives the byte order.
constexpr uint16_t AudioCodecL16 = 8;
// Opus, one packet per record.
constexpr uint16_t AudioCodecOpus = 9;

// AudioFormat::framing: how the payload lays out frames or code words. Its
// meaning depends on the codec; 0 is the usual case for each.
// AAC: each record holds one or more whole ADTS frames (header included).
constexpr uint8_t AudioFramingAacAdts = 0;
// AAC: each record holds exactly one raw access unit (no ADTS header), as an
// RTP depacketiser yields it; sampleRate and channels must be given.
constexpr uint8_t AudioFramingAacRaw = 1;
// G.726: the first code word in the least significant bits of the first
// byte, as RTP carries it ("G726-32").
constexpr uint8_t AudioFramingG726LsbFirst = 0;
// G.726: the first code word in the most significant bits of the first byte
// (ATM AAL2 packing, "AAL2-G726-32").
constexpr uint8_t AudioFramingG726MsbFirst = 1;
// L16: big-endian samples, as RTP carries them.
constexpr uint8_t AudioFramingL16BigEndian = 0;
// L16: little-endian samples, as some cameras send them.
constexpr uint8_t AudioFramingL16LittleEndian = 1;

// AudioFormat::version of this layout. A plug-in refuses a descriptor of any
// other version, so that a descriptor of another layout is never taken for
// one of this.
constexpr uint8_t AudioFormatVersion = 1;

#pragma pack(push, 1)
// The 16 bytes of AudioEncDesc, byte-packed, multi-byte fields little-endian
// (as every wire structure of the platform):
//
//   offset size field
//    0      2   codec            AudioCodec* constant
//    2      4   sampleRate       of the encoded audio, samples per second;
//                                0: the codec's only rate, or given in band
//    6      1   channels         0: one channel, or given in band
//    7      1   bitsPerCodeWord  G.726: 2 to 5; G.722: 0 or 8; others 0
//    8      1   framing          AudioFraming* constant of the codec; else 0
//    9      1   flags            none defined yet: must be 0
//   10      1   version          AudioFormatVersion
//   11      5   reserved         must be 0
//
// What each plug-in accepts is listed in docs/codecs.md. A plug-in refuses a
// descriptor with flags or reserved bytes it does not know, rather than
// misreading a later revision.
struct AudioFormat {
  uint16_t codec;
  uint32_t sampleRate;
  uint8_t channels;
  uint8_t bitsPerCodeWord;
  uint8_t framing;
  uint8_t flags;
  uint8_t version;
  uint8_t reserved[5];
};
#pragma pack(pop)

static_assert(sizeof(AudioFormat) == sizeof(AudioEncDesc), "AudioFormat overlays AudioEncDesc");
static_assert(sizeof(AudioFormat) == 16, "AudioFormat must be 16 bytes");
static_assert(offsetof(AudioFormat, sampleRate) == 2, "sampleRate at 2");
static_assert(offsetof(AudioFormat, channels) == 6, "channels at 6");
static_assert(offsetof(AudioFormat, bitsPerCodeWord) == 7, "bitsPerCodeWord at 7");
static_assert(offsetof(AudioFormat, framing) == 8, "framing at 8");
static_assert(offsetof(AudioFormat, flags) == 9, "flags at 9");
static_assert(offsetof(AudioFormat, version) == 10, "version at 10");
static_assert(offsetof(AudioFormat, reserved) == 11, "reserved at 11");

// Fills `desc` (a record's desc.audioEnc) with a format of this layout:
// version set, flags and reserved bytes 0. Checks nothing: a plug-in's
// IsSupported says whether it decodes the result. Any thread.
inline void SetAudioFormat(AudioEncDesc& desc, uint16_t codec, uint32_t sampleRate,
                           uint8_t channels, uint8_t bitsPerCodeWord = 0, uint8_t framing = 0) {
  AudioFormat format{};
  format.codec = codec;
  format.sampleRate = sampleRate;
  format.channels = channels;
  format.bitsPerCodeWord = bitsPerCodeWord;
  format.framing = framing;
  format.version = AudioFormatVersion;
  std::memcpy(desc.data, &format, sizeof format);
}

// Reads the 16 bytes at `desc` (an AudioEncDesc, or the address of a
// record's descriptor area, which starts with one) into `format`. Returns 1
// when they hold a format of this layout (version AudioFormatVersion, flags
// and reserved bytes 0), 0 otherwise, also for a null `desc`; `format` is
// written only on 1. Whether a plug-in decodes the codec is its IsSupported's
// answer. Any thread.
inline int GetAudioFormat(const void* desc, AudioFormat& format) {
  if (desc == nullptr) return 0;
  AudioFormat read;
  std::memcpy(&read, desc, sizeof read);
  if (read.version != AudioFormatVersion || read.flags != 0) return 0;
  for (uint8_t byte : read.reserved) {
    if (byte != 0) return 0;
  }
  format = read;
  return 1;
}

}  // namespace Vantu
