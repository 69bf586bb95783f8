// Arbitrary payloads decoded through DecodeStream with the codec plug-ins of
// the codec folder, for every format that the plug-ins accept.
//
// The input: one byte that picks the format (below; the last choice takes
// the descriptor from the next 16 bytes of the input, so that the plug-ins'
// acceptance is tried too), then up to MaxRecords records of one source, each
// a 16-bit little-endian length, a repeat byte r and that many bytes (the
// last one cut to what is left). The payload is those bytes taken 2^r times
// for r below 16 (at most MaxPayload bytes), else once: so that a short
// input can fill the room of a decoded record at any rate. The records are
// decoded in order by one decoder, as a stream is, and the source's decoder
// is released at the end of the input.
//
// Each input record sits in a heap block of exactly its size, and each
// output buffer that the manager asks for is a block of exactly the size
// asked, so that AddressSanitizer reports a read behind the payload and a
// write behind the 512000-byte room. Checked besides: the result is one that
// the plug-ins document, a successful output is a PCM record of the source
// (1 channel, 8000 Hz, 16 bits, whole samples, at most the room, no extension
// area), a failed decode gives its buffer back and writes a null output, and
// no buffer is left over.
#include "FuzzSupport.h"

#include <Vantu/AudioFormat.h>
#include <Vantu/MallocObserver.h>
#include <Vantu/Result.h>
#include <Vantu/StreamMgr.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <set>
#include <vector>

namespace {

using namespace VantuFuzz;

constexpr size_t MaxRecords = 32;
// Above the 512000-byte room of two bytes per code of G.711 at 8000 Hz, and of
// 16-bit PCM at 8000 Hz.
constexpr size_t MaxPayload = 640000;
// The room of a decoded record and the buffer asked for it.
constexpr uint32_t DecodedRoom = 512000;
constexpr uint64_t DecodedBufferSize = Vantu::StreamHeaderSize + DecodedRoom;

struct FormatChoice {
  uint16_t codec;
  uint32_t sampleRate;
  uint8_t channels;
  uint8_t bitsPerCodeWord;
  uint8_t framing;
};

// Formats that the plug-ins accept (docs/codecs.md), each plug-in and each
// framing at least once, with the extreme rates and channel counts.
constexpr FormatChoice Formats[] = {
    {Vantu::AudioCodecPcmu, 8000, 1, 0, 0},
    {Vantu::AudioCodecPcma, 0, 0, 0, 0},
    {Vantu::AudioCodecPcmu, 16000, 2, 0, 0},
    {Vantu::AudioCodecPcma, 1000, 1, 0, 0},
    {Vantu::AudioCodecG726, 8000, 1, 2, Vantu::AudioFramingG726LsbFirst},
    {Vantu::AudioCodecG726, 0, 1, 3, Vantu::AudioFramingG726MsbFirst},
    {Vantu::AudioCodecG726, 8000, 1, 4, Vantu::AudioFramingG726LsbFirst},
    {Vantu::AudioCodecG726, 8000, 0, 5, Vantu::AudioFramingG726MsbFirst},
    {Vantu::AudioCodecG722, 16000, 1, 0, 0},
    {Vantu::AudioCodecG722, 8000, 0, 8, 0},
    {Vantu::AudioCodecAac, 0, 0, 0, Vantu::AudioFramingAacAdts},
    {Vantu::AudioCodecAac, 16000, 1, 0, Vantu::AudioFramingAacRaw},
    {Vantu::AudioCodecAac, 48000, 2, 0, Vantu::AudioFramingAacRaw},
    {Vantu::AudioCodecAac, 8000, 8, 0, Vantu::AudioFramingAacRaw},
    {Vantu::AudioCodecMp2, 0, 0, 0, 0},
    {Vantu::AudioCodecMp2, 48000, 2, 0, 0},
    {Vantu::AudioCodecMp3, 0, 0, 0, 0},
    {Vantu::AudioCodecMp3, 22050, 2, 0, 0},
    {Vantu::AudioCodecL16, 8000, 1, 0, Vantu::AudioFramingL16BigEndian},
    {Vantu::AudioCodecL16, 44100, 2, 0, Vantu::AudioFramingL16LittleEndian},
    {Vantu::AudioCodecL16, 1000, 8, 0, Vantu::AudioFramingL16BigEndian},
    {Vantu::AudioCodecL16, 192000, 1, 0, Vantu::AudioFramingL16LittleEndian},
    {Vantu::AudioCodecOpus, 0, 0, 0, 0},
    {Vantu::AudioCodecOpus, 48000, 2, 0, 0},
    {Vantu::AudioCodecOpus, 8000, 1, 0, 0},
};
constexpr size_t FormatCount = sizeof Formats / sizeof Formats[0];

// Output buffers of exactly the size asked, counted until they come back.
class ExactMallocObserver final : public Vantu::MallocObserver {
 public:
  void* Malloc(const uint64_t& size) override {
    FUZZ_CHECK(size == DecodedBufferSize);
    auto* block = new uint8_t[size];
    live.insert(block);
    return block;
  }
  void Free(void* record) override {
    FUZZ_CHECK(live.erase(record) == 1);
    delete[] static_cast<uint8_t*>(record);
  }
  size_t Live() const { return live.size(); }

 private:
  std::set<void*> live;
};

struct Decoding {
  ExactMallocObserver observer;
  Vantu::StreamMgr* mgr = nullptr;
};

// One manager with the plug-ins loaded for the whole run: loading them per
// input would cost more than the decoding. It is never destroyed, so the
// plug-in modules, whose coverage counters libFuzzer reads, stay mapped.
Decoding& Decoder() {
  static Decoding* const decoding = [] {
    auto* made = new Decoding;
    FUZZ_CHECK(Vantu::CreateAudioStreamMgr(made->mgr) == Vantu::ResultOk);
    made->mgr->SetObserver(&made->observer);
    made->mgr->LoadCodecs();
    return made;
  }();
  return *decoding;
}

// ResultDecoderFault is not among them: it says that a plug-in threw or
// claimed more output than its room, a fault of the plug-in to report.
bool IsDocumentedResult(int result) {
  switch (result) {
    case Vantu::ResultOk:
    case Vantu::ResultNoMemory:       // memory ran out
    case Vantu::ResultInvalidParam:   // an empty payload
    case Vantu::ResultFailed:         // an instance not opened for the format
    case Vantu::ResultDecoderFailed:  // no decoder for the format
    case Vantu::ResultFrameDamaged:   // a record the format does not allow, or beyond the room
      return true;
    default:
      return false;
  }
}

}  // namespace

// Loads the plug-ins before libFuzzer counts the modules it covers.
extern "C" int LLVMFuzzerInitialize(int* /*argc*/, char*** /*argv*/) {
  static_cast<void>(Decoder());
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  Decoding& decoding = Decoder();
  Vantu::StreamMgr& mgr = *decoding.mgr;
  ByteReader in(data, size);

  const uint8_t selector = in.U8();
  const size_t choice = selector % (FormatCount + 1);
  Vantu::AudioEncDesc desc{};
  if (choice < FormatCount) {
    const FormatChoice& f = Formats[choice];
    Vantu::SetAudioFormat(desc, f.codec, f.sampleRate, f.channels, f.bitsPerCodeWord, f.framing);
  } else {
    for (uint8_t& byte : desc.data) byte = in.U8();
  }

  // One source per format choice, so that a crash names its format.
  Vantu::StreamId id{};
  id.guid = Vantu::Guid{0x0DEC0DE5u, 0x0F00, 0x0001, {0, 0, 0, 0, 0, 0, 0, 0}};
  id.index = static_cast<uint8_t>(choice);

  std::vector<uint8_t> bytes;
  for (size_t n = 0; n < MaxRecords && !in.AtEnd(); ++n) {
    const uint16_t declared = in.U16();
    const uint8_t repeat = in.U8();
    size_t taken = 0;
    const uint8_t* part = in.Take(declared, taken);
    size_t length = taken;
    if (repeat < 16) length = std::min(taken << repeat, MaxPayload);
    bytes.assign(Vantu::StreamHeaderSize + length, 0);
    auto* header = reinterpret_cast<Vantu::Stream*>(bytes.data());
    header->magic = Vantu::StreamMagic;
    header->mediaType = Vantu::MediaTypeAudio;
    header->flags = static_cast<uint8_t>(n);
    header->frameKind = static_cast<uint8_t>(selector);
    header->encoded = 1;
    header->desc.audioEnc = desc;
    header->streamId = id;
    header->timestamp = static_cast<int64_t>(n) * 20 - 40;
    header->dataSize = static_cast<uint32_t>(length);
    header->extSize = 0;
    for (size_t at = 0; at < length; at += taken) {
      std::memcpy(bytes.data() + Vantu::StreamHeaderSize + at, part, std::min(taken, length - at));
    }
    const RecordPtr record = CopyRecord(bytes.data(), bytes.size());

    // A failed decode must overwrite this with null.
    Vantu::Stream unset{};
    Vantu::Stream* out = &unset;
    const size_t liveBefore = decoding.observer.Live();
    const int result = (n % 2 == 0) ? mgr.DecodeStream(record.get(), &out)
                                    : mgr.DecodeStreamEx(record.get(), &out);
    FUZZ_CHECK(IsDocumentedResult(result));
    // The input is never written.
    FUZZ_CHECK(std::memcmp(record.get(), bytes.data(), bytes.size()) == 0);
    if (result != Vantu::ResultOk) {
      FUZZ_CHECK(out == nullptr);
      FUZZ_CHECK(decoding.observer.Live() == liveBefore);
      continue;
    }
    FUZZ_CHECK(out != nullptr && decoding.observer.Live() == liveBefore + 1);
    FUZZ_CHECK(out->magic == Vantu::StreamMagic && out->mediaType == Vantu::MediaTypeAudio);
    FUZZ_CHECK(out->encoded == 0 && out->extSize == 0);
    FUZZ_CHECK(out->flags == header->flags && out->frameKind == header->frameKind);
    FUZZ_CHECK(out->streamId == id && out->timestamp == header->timestamp);
    FUZZ_CHECK(out->dataSize <= DecodedRoom && out->dataSize % 2 == 0);
    FUZZ_CHECK(out->desc.audioRaw.channels == 1 && out->desc.audioRaw.sampleRate == 8000 &&
               out->desc.audioRaw.bitsPerSample == 16);
    decoding.observer.Free(out);
  }

  mgr.RemoveStream(id);
  FUZZ_CHECK(decoding.observer.Live() == 0);
  return 0;
}
