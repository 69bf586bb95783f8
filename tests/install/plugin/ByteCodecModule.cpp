// A codec plug-in module of its own: 8-bit unsigned PCM at 8000 samples per
// second, mono, into 16-bit PCM. Its codec number is one that none of the
// platform's plug-ins accepts, so that a record of it decodes here or not
// at all.
#include <Vantu/AudioDecoder.h>
#include <Vantu/AudioFormat.h>
#include <Vantu/Codec.h>
#include <Vantu/CodecPluginModule.h>
#include <Vantu/PluginModule.h>
#include <Vantu/Result.h>

#include <cstdint>
#include <cstring>
#include <new>

namespace {

// The codec number of this plug-in's format (AudioFormat::codec); the host
// of tests/install/host uses the same.
constexpr uint16_t ByteCodecNumber = 0x7E01;

// {B6A1D2F0-3C4E-4B7A-9E21-5D8F0C6A7B13}
constexpr Vantu::Guid ByteCodecPluginId = {
    0xB6A1D2F0, 0x3C4E, 0x4B7A, {0x9E, 0x21, 0x5D, 0x8F, 0x0C, 0x6A, 0x7B, 0x13}};

bool Accepts(const void* format, uint32_t role) {
  Vantu::AudioFormat f;
  return role == Vantu::AudioDecoderCaps && Vantu::GetAudioFormat(format, f) &&
         f.codec == ByteCodecNumber && (f.sampleRate == 0 || f.sampleRate == 8000) &&
         f.channels <= 1;
}

class ByteDecoder final : public Vantu::Codec, public Vantu::AudioDecoder {
 public:
  int Start() override { return Vantu::ResultOk; }
  int Stop() override { return Vantu::ResultOk; }
  const char* GetName() const override { return "bytecodec"; }
  int IsSupported(const void* format, uint32_t& role) override {
    return Accepts(format, role) ? 1 : 0;
  }
  int Open(const void* format, uint32_t& role) override {
    return Accepts(format, role) ? Vantu::ResultOk : Vantu::ResultNotSupported;
  }
  // Each byte b becomes the sample (b - 128) * 256.
  int Decode(const uint8_t* in, uint32_t inSize, uint8_t* out, uint32_t outRoom,
             Vantu::UnalignedUInt32* outSize, Vantu::AudioRawDesc* outDesc) override {
    if (outSize == nullptr) return Vantu::ResultInvalidParam;
    outSize->value = 0;
    if (in == nullptr || inSize == 0 || out == nullptr) return Vantu::ResultInvalidParam;
    if (uint64_t{inSize} * 2 > outRoom) return Vantu::ResultFrameDamaged;
    for (uint32_t i = 0; i < inSize; ++i) {
      const int16_t sample = static_cast<int16_t>((in[i] - 128) * 256);
      std::memcpy(out + 2 * i, &sample, sizeof sample);
    }
    outSize->value = inSize * 2;
    if (outDesc != nullptr) {
      outDesc->channels = 1;
      outDesc->sampleRate = 8000;
      outDesc->bitsPerSample = 16;
    }
    return Vantu::ResultOk;
  }
};

Vantu::Plugin* CreateByteDecoder() { return new (std::nothrow) ByteDecoder(); }

const VantuPluginInfo ByteCodecInfo = {sizeof(VantuPluginInfo), Vantu::CodecPluginTypeId,
                                       ByteCodecPluginId, "bytecodec", &CreateByteDecoder};

}  // namespace

VANTU_PLUGIN_EXPORT int VantuPluginEntry(uint32_t loaderVersion, const VantuPluginInfo** infos,
                                         uint32_t* count) {
  return Vantu::DeclareCodecPlugin(loaderVersion, ByteCodecInfo, infos, count);
}
