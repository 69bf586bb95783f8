/*
 * Keeps one shared log of the calls that test plug-ins receive, together with the answers a test
 * has set for them. A test stores settings by plug-in name; the plug-ins look them up as they run
 * and append to the log, which the test then copies out. Each probe function takes the mutex once
 * and returns values, never references into the guarded state. A setting must be in place before
 * the call it is to steer.
 */
#include "plugins/TestPluginProbe.h"

#include <cstring>
#include <map>
#include <mutex>
#include <utility>

namespace VantuTest {

namespace {

struct ProbeState {
  std::mutex mutex;
  // All guarded by `mutex`.
  std::vector<PluginCall> calls;
  std::map<std::string, bool> accept;
  std::map<std::string, DecodeBehaviour> decode;
  // Keyed by plug-in, then call.
  std::map<std::pair<std::string, std::string>, ThrowKind> throws;
  uint64_t lastInstance = 0;
  // Signed, so that a delete after a Reset shows as -1 instead of wrapping round.
  int64_t live = 0;
};

// Never destroyed: a plug-in instance that a static object of a test deletes
// at exit still finds the probe.
ProbeState& State() {
  // Made on first use, so static initialisers can call the probe too.
  static ProbeState* const state = new ProbeState;
  return *state;
}

}  // namespace

void TestPluginProbe::Reset() {
  ProbeState& s = State();
  std::lock_guard<std::mutex> lock(s.mutex);
  s.calls.clear();
  s.accept.clear();
  s.decode.clear();
  s.throws.clear();
  s.lastInstance = 0;
  s.live = 0;
}

void TestPluginProbe::SetAccept(const std::string& plugin, bool accept) {
  ProbeState& s = State();
  std::lock_guard<std::mutex> lock(s.mutex);
  s.accept[plugin] = accept;
}

void TestPluginProbe::SetDecode(const std::string& plugin, const DecodeBehaviour& behaviour) {
  ProbeState& s = State();
  std::lock_guard<std::mutex> lock(s.mutex);
  s.decode[plugin] = behaviour;
}

void TestPluginProbe::SetThrow(const std::string& plugin, const std::string& call, ThrowKind kind) {
  ProbeState& s = State();
  std::lock_guard<std::mutex> lock(s.mutex);
  // The setting stays after a throw: every later matching call throws until it is changed or
  // Reset.
  s.throws[{plugin, call}] = kind;
}

std::vector<PluginCall> TestPluginProbe::Calls() {
  ProbeState& s = State();
  std::lock_guard<std::mutex> lock(s.mutex);
  return s.calls;
}

std::vector<std::string> TestPluginProbe::CallsOf(const std::string& plugin) {
  ProbeState& s = State();
  std::lock_guard<std::mutex> lock(s.mutex);
  std::vector<std::string> calls;
  for (const PluginCall& call : s.calls) {
    // Throws appear as entries of their own: a Stop told to throw gives "Stop", "throw", but a
    // create told to throw gives "throw" alone.
    if (call.plugin == plugin) calls.push_back(call.call);
  }
  return calls;
}

int64_t TestPluginProbe::LiveInstances() {
  ProbeState& s = State();
  std::lock_guard<std::mutex> lock(s.mutex);
  return s.live;
}

uint64_t TestPluginProbe::OnCreate(const std::string& plugin) {
  ProbeState& s = State();
  std::lock_guard<std::mutex> lock(s.mutex);
  // Recorded first: when that throws, no instance was made.
  const uint64_t instance = s.lastInstance + 1;
  s.calls.push_back(PluginCall{plugin, "create", instance, 0});
  s.lastInstance = instance;
  ++s.live;
  return instance;
}

// Takes a plain pointer so that no string is built in the caller, outside the try below.
void TestPluginProbe::OnDelete(const char* plugin, uint64_t instance) noexcept {
  ProbeState& s = State();
  std::lock_guard<std::mutex> lock(s.mutex);
  --s.live;
  try {
    // Building the strings can run out of memory as well as growing the vector; an exception
    // leaving this noexcept function would end the program.
    s.calls.push_back(PluginCall{plugin, "delete", instance, 0});
  } catch (...) {
    // The call goes unrecorded; the count above is what the tests check.
  }
}

void TestPluginProbe::Record(const std::string& plugin, const std::string& call, uint64_t instance,
                             uint32_t role, const void* format) {
  PluginCall entry{plugin, call, instance, role};
  // Reads 16 bytes whatever the format's type, so a non-null `format` must have that many
  // readable.
  if (format != nullptr) std::memcpy(entry.format.data(), format, entry.format.size());
  ProbeState& s = State();
  std::lock_guard<std::mutex> lock(s.mutex);
  s.calls.push_back(std::move(entry));
}

bool TestPluginProbe::Accepts(const std::string& plugin) {
  ProbeState& s = State();
  std::lock_guard<std::mutex> lock(s.mutex);
  const auto it = s.accept.find(plugin);
  return it == s.accept.end() || it->second;
}

DecodeBehaviour TestPluginProbe::DecodeOf(const std::string& plugin) {
  ProbeState& s = State();
  std::lock_guard<std::mutex> lock(s.mutex);
  const auto it = s.decode.find(plugin);
  return it == s.decode.end() ? DecodeBehaviour{} : it->second;
}

ThrowKind TestPluginProbe::ThrowOf(const std::string& plugin, const std::string& call) {
  ProbeState& s = State();
  std::lock_guard<std::mutex> lock(s.mutex);
  const auto it = s.throws.find({plugin, call});
  return it == s.throws.end() ? ThrowKind::None : it->second;
}

}  // namespace VantuTest
