// A test plug-in module. This one source is built into many modules, each
// declaring the plug-ins that its compile definitions name:
//
//   VANTU_TEST_PLUGIN_NAME   "name"   the plug-in's name, as the probe records it
//   VANTU_TEST_PLUGIN_ID     "{...}"  its plug-in id
//   VANTU_TEST_PLUGIN_KIND   TestPluginKind::Audio, Video, Codec or Plain
//   VANTU_TEST_PLUGIN_TYPE   "{...}"  its type id (default: codec plug-ins)
//   VANTU_TEST_PLUGIN2_NAME, _ID, _KIND, _TYPE: a second plug-in, behind the
//                            first in the module's info array
//
// and the faults that a module can have:
//
//   VANTU_TEST_NO_ENTRY           no entry point is exported
//   VANTU_TEST_ENTRY_RESULT=n     the entry point returns n
//   VANTU_TEST_BAD_STRUCT_SIZE    the infos declare a structSize of another layout
//   VANTU_TEST_PLUGIN_NULL_CREATE the first plug-in's info has no create function
//   VANTU_TEST_COUNT=n            the entry point declares n plug-ins, whatever
//                                 the array holds; the array then sits in a
//                                 section of its own, so that reading past it
//                                 leaves the module's data
//   VANTU_TEST_CREATE_IN_DATA     the first plug-in's create points at data
//   VANTU_TEST_MISALIGNED_INFOS   the entry point declares its array one byte
//                                 past where it starts
//
// Every instance records its calls through TestPluginProbe, and answers
// IsSupported and Decode as the probe says. Any call, the entry point and
// create included, throws when the probe says so (TestPluginProbe::SetThrow).
#include <Vantu/AudioDecoder.h>
#include <Vantu/Codec.h>
#include <Vantu/Guid.h>
#include <Vantu/Plugin.h>
#include <Vantu/PluginModule.h>
#include <Vantu/VideoDecoder.h>

#include "plugins/TestPluginProbe.h"

#include <algorithm>
#include <cstring>
#include <new>
#include <type_traits>

namespace {

using VantuTest::DecodeBehaviour;
using VantuTest::TestPluginProbe;
using VantuTest::ThrowKind;

enum class TestPluginKind { Audio, Video, Codec, Plain };

// The default type of the modules that name none of their own.
[[maybe_unused]] constexpr char CodecPluginType[] = "{E4069A28-BB6E-4776-AF24-163DC7802B7F}";

// Registry text form to Guid, at compile time.
constexpr int HexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

constexpr bool IsGuidText(const char (&text)[39]) {
  if (text[0] != '{' || text[37] != '}') return false;
  for (int i = 1; i < 37; ++i) {
    const bool dash = i == 9 || i == 14 || i == 19 || i == 24;
    if (dash ? text[i] != '-' : HexDigit(text[i]) < 0) return false;
  }
  return true;
}

constexpr uint64_t HexValue(const char* text, int digits) {
  uint64_t value = 0;
  for (int i = 0; i < digits; ++i) value = value * 16 + static_cast<uint64_t>(HexDigit(text[i]));
  return value;
}

constexpr Vantu::Guid ParseGuid(const char (&text)[39]) {
  Vantu::Guid guid{};
  guid.Data1 = static_cast<uint32_t>(HexValue(text + 1, 8));
  guid.Data2 = static_cast<uint16_t>(HexValue(text + 10, 4));
  guid.Data3 = static_cast<uint16_t>(HexValue(text + 15, 4));
  guid.Data4[0] = static_cast<uint8_t>(HexValue(text + 20, 2));
  guid.Data4[1] = static_cast<uint8_t>(HexValue(text + 22, 2));
  for (int i = 0; i < 6; ++i)
    guid.Data4[2 + i] = static_cast<uint8_t>(HexValue(text + 25 + 2 * i, 2));
  return guid;
}

// What a test plug-in throws when it is told to: a class of this module
// alone, which no caller can name.
struct TestPluginFault {
  int code;
};

// Throws as the probe says for `call` of `plugin`, after recording it.
void ThrowIfTold(const char* plugin, const char* call, uint64_t instance) {
  const ThrowKind kind = TestPluginProbe::ThrowOf(plugin, call);
  if (kind == ThrowKind::None) return;
  TestPluginProbe::Record(plugin, "throw", instance, 0);
  if (kind == ThrowKind::BadAlloc) throw std::bad_alloc();
  throw TestPluginFault{7};
}

// Start, Stop and the lifetime of every test plug-in, recorded.
template <class Base>
class Recorded : public Base {
 public:
  explicit Recorded(const char* plugin)
      : pluginName(plugin), instance(TestPluginProbe::OnCreate(plugin)) {}
  ~Recorded() override { TestPluginProbe::OnDelete(pluginName, instance); }
  Recorded(const Recorded&) = delete;
  Recorded& operator=(const Recorded&) = delete;

  int Start() override {
    Record("Start");
    return 0;
  }
  int Stop() override {
    Record("Stop");
    return 0;
  }

 protected:
  // Records `call`, then throws if the probe says so.
  void Record(const char* call, uint32_t role = 0, const void* format = nullptr) const {
    TestPluginProbe::Record(pluginName, call, instance, role, format);
    ThrowIfTold(pluginName, call, instance);
  }

  const char* const pluginName;
  const uint64_t instance;
};

class TestPlain final : public Recorded<Vantu::Plugin> {
 public:
  using Recorded::Recorded;
};

class TestCodec : public Recorded<Vantu::Codec> {
 public:
  using Recorded::Recorded;

  const char* GetName() const override { return pluginName; }
  int IsSupported(const void* format, uint32_t& role) override {
    Record("IsSupported", role, format);
    return TestPluginProbe::Accepts(pluginName) ? 1 : 0;
  }
  int Open(const void* format, uint32_t& role) override {
    Record("Open", role, format);
    return 0;
  }

 protected:
  // The probe's decode: copy what fits, or report what the test says.
  int DecodeAsTold(const uint8_t* in, uint32_t inSize, uint8_t* out, uint32_t outRoom,
                   Vantu::UnalignedUInt32* outSize, Vantu::AudioRawDesc* outDesc) {
    Record("Decode");
    const DecodeBehaviour behaviour = TestPluginProbe::DecodeOf(pluginName);
    if (behaviour.forceProduced) {
      outSize->value = behaviour.produced;
    } else {
      const uint32_t produced = std::min(inSize, outRoom);
      if (produced != 0) std::memcpy(out, in, produced);
      outSize->value = produced;
    }
    if (behaviour.setDesc && outDesc != nullptr) {
      outDesc->channels = behaviour.channels;
      outDesc->sampleRate = behaviour.sampleRate;
      outDesc->bitsPerSample = behaviour.bitsPerSample;
    }
    return behaviour.result;
  }
};

class TestAudioDecoder final : public TestCodec, public Vantu::AudioDecoder {
 public:
  using TestCodec::TestCodec;

  int Decode(const uint8_t* in, uint32_t inSize, uint8_t* out, uint32_t outRoom,
             Vantu::UnalignedUInt32* outSize, Vantu::AudioRawDesc* outDesc) override {
    return DecodeAsTold(in, inSize, out, outRoom, outSize, outDesc);
  }
};

class TestVideoDecoder final : public TestCodec, public Vantu::VideoDecoder {
 public:
  using TestCodec::TestCodec;

  // The video descriptor is opaque: it is left alone.
  int Decode(const uint8_t* in, uint32_t inSize, uint8_t* out, uint32_t outRoom,
             Vantu::UnalignedUInt32* outSize, Vantu::VideoRawDesc*) override {
    return DecodeAsTold(in, inSize, out, outRoom, outSize, nullptr);
  }
};

// Create functions must not throw: a failed allocation yields null. This one
// throws only when the test says so, before any instance is made.
template <TestPluginKind Kind>
Vantu::Plugin* Make(const char* name) {
  ThrowIfTold(name, "create", 0);
  if constexpr (Kind == TestPluginKind::Audio) {
    return new (std::nothrow) TestAudioDecoder(name);
  } else if constexpr (Kind == TestPluginKind::Video) {
    return new (std::nothrow) TestVideoDecoder(name);
  } else if constexpr (Kind == TestPluginKind::Codec) {
    return new (std::nothrow) TestCodec(name);
  } else {
    return new (std::nothrow) TestPlain(name);
  }
}

#ifndef VANTU_TEST_PLUGIN_TYPE
#define VANTU_TEST_PLUGIN_TYPE CodecPluginType
#endif
#ifndef VANTU_TEST_PLUGIN2_TYPE
#define VANTU_TEST_PLUGIN2_TYPE CodecPluginType
#endif
#ifndef VANTU_TEST_ENTRY_RESULT
#define VANTU_TEST_ENTRY_RESULT 0
#endif

#ifdef VANTU_TEST_BAD_STRUCT_SIZE
constexpr uint32_t InfoSize = sizeof(VantuPluginInfo) + 8;
#else
constexpr uint32_t InfoSize = sizeof(VantuPluginInfo);
#endif

static_assert(IsGuidText(VANTU_TEST_PLUGIN_ID), "VANTU_TEST_PLUGIN_ID is no Guid");
static_assert(IsGuidText(VANTU_TEST_PLUGIN_TYPE), "VANTU_TEST_PLUGIN_TYPE is no Guid");

[[maybe_unused]] Vantu::Plugin* CreateFirst() {
  return Make<VANTU_TEST_PLUGIN_KIND>(VANTU_TEST_PLUGIN_NAME);
}

#ifdef VANTU_TEST_PLUGIN2_NAME
static_assert(IsGuidText(VANTU_TEST_PLUGIN2_ID), "VANTU_TEST_PLUGIN2_ID is no Guid");
static_assert(IsGuidText(VANTU_TEST_PLUGIN2_TYPE), "VANTU_TEST_PLUGIN2_TYPE is no Guid");

Vantu::Plugin* CreateSecond() { return Make<VANTU_TEST_PLUGIN2_KIND>(VANTU_TEST_PLUGIN2_NAME); }
#endif

#if defined(VANTU_TEST_PLUGIN_NULL_CREATE)
constexpr Vantu::Plugin* (*FirstCreate)() = nullptr;
#elif defined(VANTU_TEST_CREATE_IN_DATA)
// Bytes of read-only data, where no code runs.
const unsigned char NotCode[16] = {0xC3};
Vantu::Plugin* (*const FirstCreate)() =
    reinterpret_cast<Vantu::Plugin* (*)()>(reinterpret_cast<uintptr_t>(NotCode));
#else
constexpr Vantu::Plugin* (*FirstCreate)() = CreateFirst;
#endif

#if defined(VANTU_TEST_CREATE_IN_DATA)
#define VANTU_TEST_INFOS const
#else
#define VANTU_TEST_INFOS constexpr
#endif

// A lying count reads past the array; in a section of its own the array
// ends its part of the module, so that the read leaves the module's data.
#if defined(VANTU_TEST_COUNT)
#define VANTU_TEST_INFOS_PLACE __attribute__((section(".vtinfo")))
#else
#define VANTU_TEST_INFOS_PLACE
#endif

// Valid for as long as the module is loaded: constant data of the module.
VANTU_TEST_INFOS VantuPluginInfo Infos[] VANTU_TEST_INFOS_PLACE = {
    {InfoSize, ParseGuid(VANTU_TEST_PLUGIN_TYPE), ParseGuid(VANTU_TEST_PLUGIN_ID),
     VANTU_TEST_PLUGIN_NAME, FirstCreate},
#ifdef VANTU_TEST_PLUGIN2_NAME
    {InfoSize, ParseGuid(VANTU_TEST_PLUGIN2_TYPE), ParseGuid(VANTU_TEST_PLUGIN2_ID),
     VANTU_TEST_PLUGIN2_NAME, CreateSecond},
#endif
};

#ifdef VANTU_TEST_COUNT
[[maybe_unused]] constexpr uint32_t DeclaredCount = VANTU_TEST_COUNT;
#else
[[maybe_unused]] constexpr uint32_t DeclaredCount =
    static_cast<uint32_t>(sizeof Infos / sizeof Infos[0]);
#endif

}  // namespace

#ifndef VANTU_TEST_NO_ENTRY
VANTU_PLUGIN_EXPORT int VantuPluginEntry(uint32_t loaderVersion, const VantuPluginInfo** infos,
                                         uint32_t* count) {
  if (loaderVersion != VANTU_PLUGIN_LOADER_VERSION || infos == nullptr || count == nullptr) {
    return 1;
  }
  // Stored before a throw that the test asked for: the loader must not use
  // what a failed entry point left behind.
#ifdef VANTU_TEST_MISALIGNED_INFOS
  *infos = reinterpret_cast<const VantuPluginInfo*>(reinterpret_cast<const char*>(Infos) + 1);
#else
  *infos = Infos;
#endif
  *count = DeclaredCount;
  ThrowIfTold(VANTU_TEST_PLUGIN_NAME, "entry", 0);
  return VANTU_TEST_ENTRY_RESULT;
}

static_assert(std::is_same_v<decltype(&VantuPluginEntry), VantuPluginEntryFn>,
              "the entry point must have the loader's signature");
#endif
