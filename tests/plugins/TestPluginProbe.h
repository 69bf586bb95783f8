// A shared library that the test plug-in modules and the test executables
// both link, so that a test can configure the plug-ins it loads and read back
// every call they received. Any thread (a mutex guards the state).
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <vector>

#if defined(_WIN32)
#if defined(VANTU_TEST_PROBE_BUILD)
#define VANTU_TEST_PROBE_API __declspec(dllexport)
#else
#define VANTU_TEST_PROBE_API __declspec(dllimport)
#endif
#else
#define VANTU_TEST_PROBE_API __attribute__((visibility("default")))
#endif

namespace VantuTest {

// One call received by a test plug-in instance. `call` is one of "create",
// "IsSupported", "Open", "Start", "Stop", "Decode", "delete", and "throw"
// for a call that the test made throw (SetThrow). `instance`
// numbers instances from 1 in creation order, over all plug-ins. `role` is the
// role word given to IsSupported and Open, 0 otherwise. `format` holds the
// first 16 bytes of the format given to IsSupported and Open (the Guid of a
// video format), zeros otherwise.
struct PluginCall {
  std::string plugin;
  std::string call;
  uint64_t instance;
  uint32_t role;
  std::array<uint8_t, 16> format{};
};

// How a plug-in's Decode behaves. By default it copies the input payload to
// the output (as much as fits the room), reports that many bytes, leaves the
// descriptor alone and returns 0.
struct DecodeBehaviour {
  int result = 0;
  // When set, the number of bytes reported (written nowhere: a decoder that
  // lies, e.g. claiming more than the room it was given).
  bool forceProduced = false;
  uint32_t produced = 0;
  // When set, overwritten into the output descriptor.
  bool setDesc = false;
  uint16_t channels = 0;
  uint32_t sampleRate = 0;
  uint16_t bitsPerSample = 0;
};

// How a test plug-in's call ends when the test tells it to throw: with an
// object of a class that only the plug-in's module knows, or with
// std::bad_alloc (what a plug-in that allocates with plain new throws).
enum class ThrowKind { None, ModuleType, BadAlloc };

class VANTU_TEST_PROBE_API TestPluginProbe {
 public:
  // Forgets every call and every setting, and counts instances from 1 and
  // live instances from 0 again. Call it while no instance is alive.
  static void Reset();
  // What IsSupported of `plugin` answers (default: accept).
  static void SetAccept(const std::string& plugin, bool accept);
  static void SetDecode(const std::string& plugin, const DecodeBehaviour& behaviour);
  // Makes `call` of `plugin` throw, after recording the call and then a
  // "throw" call: one of "entry" (the module's entry point, for the first
  // plug-in of its module, before it returns what it declared), "create"
  // (before the instance is made), "IsSupported", "Open", "Start", "Stop",
  // "Decode". ThrowKind::None: no throw (the default).
  static void SetThrow(const std::string& plugin, const std::string& call, ThrowKind kind);
  // Every call so far, in order.
  static std::vector<PluginCall> Calls();
  // The calls of one plug-in, in order, as "call" strings.
  static std::vector<std::string> CallsOf(const std::string& plugin);
  // Instances created and not yet deleted, over all plug-ins.
  static int64_t LiveInstances();

  // Used by the plug-ins themselves.
  static uint64_t OnCreate(const std::string& plugin);
  // For a destructor, which must not throw: the instance no longer counts
  // as live even when the "delete" call cannot be recorded (the memory for
  // it ran out, as in the allocation tests).
  static void OnDelete(const char* plugin, uint64_t instance) noexcept;
  // `format`, when not null, is the format given to IsSupported or Open.
  static void Record(const std::string& plugin, const std::string& call, uint64_t instance,
                     uint32_t role, const void* format = nullptr);
  static bool Accepts(const std::string& plugin);
  static DecodeBehaviour DecodeOf(const std::string& plugin);
  static ThrowKind ThrowOf(const std::string& plugin, const std::string& call);
};

}  // namespace VantuTest
