#include "demo/Demo.h"

#include "codecs/AudioEncoder.h"
#include "codecs/CodecChoice.h"
#include "demo/SignalShape.h"
#include "host/ClientSessions.h"
#include "host/DecodingObserver.h"
#include "host/Record.h"
#include "host/Statistics.h"
#include "output/PcmOutputFile.h"
#include "output/ProcessSignals.h"

#include <Vantu/AudioMediaClientController.h>
#include <Vantu/ModuleDir.h>
#include <Vantu/Result.h>
#include <Vantu/StreamMgr.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <list>
#include <random>
#include <string>
#include <thread>
#include <vector>

namespace Vantu::Tool {

namespace {

struct SceneSource {
  SignalShape shape;
  CodecChoice codec;
  uint64_t session = 0;
  StreamId id{};
  std::vector<EncodedFrame> frames;
  size_t statsIndex = 0;
};

struct SceneOutput {
  std::string name;
  Guid guid{};
  std::string fileName;
  uint64_t session = 0;  // the session that holds it, once started
  std::string note;
  PcmOutputFile file;
};

Guid MakeGuid(uint32_t data1, uint16_t data2) {
  return Guid{data1, data2, 0x4D45, {0x9A, 0x55, 0x00, 0x00, 0x00, 0x00, 0x00, 0x01}};
}

CodecChoice Codec(CodecKind kind, uint32_t rate = 8000) {
  CodecChoice codecChoice;
  codecChoice.kind = kind;
  codecChoice.sampleRate = rate;
  return codecChoice;
}

SignalShape Shape(SignalKind kind, double amplitude, double f1, double f2 = 0, double period = 1,
                  double burst = 0.25, uint64_t seed = 1) {
  SignalShape s;
  s.kind = kind;
  s.amplitude = amplitude;
  s.frequency = f1;
  s.frequency2 = f2;
  s.periodSeconds = period;
  s.burstSeconds = burst;
  s.seed = seed;
  return s;
}

// Five cameras, each with its own signal and codec, over three sessions.
// The levels keep the mix of two sources below full scale.
std::vector<SceneSource> MakeScene(uint64_t seed) {
  std::vector<SceneSource> scene(5);
  scene[0].shape = Shape(SignalKind::Tone, 0.35, 440);
  scene[0].codec = Codec(CodecKind::MuLaw);
  scene[0].session = 1;
  scene[1].shape = Shape(SignalKind::Sweep, 0.35, 200, 3400, 2.0);
  scene[1].codec = Codec(CodecKind::ALaw);
  scene[1].session = 1;
  scene[2].shape = Shape(SignalKind::Chord, 0.4, 330, 495);
  scene[2].codec = Codec(CodecKind::G726);
  scene[2].session = 2;
  scene[3].shape = Shape(SignalKind::NoiseBursts, 0.3, 0, 0, 0.5, 0.15, seed);
  scene[3].codec = Codec(CodecKind::Opus, 48000);
  scene[3].session = 2;
  scene[4].shape = Shape(SignalKind::Tone, 0.35, 880);
  scene[4].codec = Codec(CodecKind::Aac, 48000);
  scene[4].session = 3;
  for (size_t i = 0; i < scene.size(); ++i) {
    scene[i].id.guid = MakeGuid(0xCA000001u + static_cast<uint32_t>(i), 0x5CE0);
    scene[i].id.index = 0;
  }
  return scene;
}

bool EncodeSource(SceneSource& source, double seconds, std::string& error) {
  const auto encoder = MakeAudioEncoder(source.codec, error);
  if (!encoder) return false;
  const uint32_t rate = encoder->GetInputRate();
  const uint32_t block = encoder->GetFrameSamples();
  const auto total = static_cast<int64_t>(seconds * rate);
  std::vector<int16_t> pcm(block);
  for (int64_t first = 0; first < total; first += block) {
    RenderSignal(source.shape, rate, first, pcm);
    if (!encoder->Encode(pcm, source.frames, error)) return false;
  }
  return encoder->Drain(source.frames, error);
}

std::string SourceName(const SceneSource& source) { return DescribeSignal(source.shape); }

std::string CodecFolder() {
  std::wstring dir;
  GetModuleDirOf(reinterpret_cast<const void*>(&CreateAudioStreamMgr), dir);
  return WideToUtf8(dir) + "/Plugins/Codec";
}

// The sessions of the scene: the observer of each, and the outputs it
// plays to.
struct SceneSession {
  SceneSession(uint64_t sessionId, RunStats& stats)
      : id(sessionId),
        observer(stats, [this](const StreamId&, size_t source, int64_t timeUs,
                               std::span<const int16_t> pcm, std::string& failure) {
          return Play(source, timeUs, pcm, failure);
        }) {}

  // On the session's worker: its observer's sink.
  bool Play(size_t source, int64_t timeUs, std::span<const int16_t> pcm, std::string& failure) {
    for (SceneOutput* output : outputs) {
      if (!output->file.Add(source, timeUs, pcm, failure)) return false;
    }
    return true;
  }

  const uint64_t id;
  // Complete before the first push and only read from then on; each
  // session's worker calls only its own observer.
  std::vector<SceneOutput*> outputs;
  DecodingObserver observer;
};

// One run of the demo; Run goes through its phases in order.
class DemoRun {
 public:
  explicit DemoRun(const DemoOptions& demoOptions)
      : options(demoOptions),
        runStartNs(SteadyNowNs()),
        sessions{SceneSession(1, stats), SceneSession(2, stats), SceneSession(3, stats)} {}
  DemoRun(const DemoRun&) = delete;
  DemoRun& operator=(const DemoRun&) = delete;

  int Run() {
    // A signal (Ctrl-C, a reader of the output that went away) ends the demo
    // at once, and takes its unfinished files with it.
    InstallSignalHandlers(false);
    if (!OpenOutputs() || !EncodeScene() || !StartSessions()) return 1;
    PushScene();
    StopSessions();
    std::vector<std::string> failures;
    const RunReport report = Report(failures);
    Judge(report, failures);
    for (const std::string& f : failures) std::fprintf(stderr, "vantu-audio: %s\n", f.c_str());
    return failures.empty() ? 0 : 1;
  }

 private:
  template <typename... Args>
  void Progress(const char* format, Args... args) const {
    if (options.quiet) return;
    std::printf(format, args...);
    std::fflush(stdout);
  }

  static bool Fail(const std::string& error) {
    std::fprintf(stderr, "vantu-audio: %s\n", error.c_str());
    return false;
  }

  // The output folder and a WAV file per audio output.
  bool OpenOutputs() {
    std::string error;
    if (!PrepareOutputDir(options.outDir, error)) return Fail(error);
    const char* const names[] = {"Front", "Rear", "Headset"};
    for (uint32_t i = 0; i < outputs.size(); ++i) {
      SceneOutput& output = outputs[i];
      output.name = names[i];
      output.guid = MakeGuid(0xA0D10001u + i, 0x0071);
      std::string lower = output.name;
      std::transform(lower.begin(), lower.end(), lower.begin(),
                     [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
      output.fileName = "output-" + lower + ".wav";
      if (!output.file.Open(options.outDir / output.fileName, error)) return Fail(error);
    }
    return true;
  }

  // Encoding comes first, so that pushing later is not slowed by it.
  bool EncodeScene() {
    scene = MakeScene(options.seed);
    Progress("vantu-audio demo: %zu sources, %.1f s, 3 sessions, 3 outputs\n", scene.size(),
             options.seconds);
    Progress("  codec plug-ins from %s\n", CodecFolder().c_str());
    for (SceneSource& source : scene) {
      std::string error;
      if (!EncodeSource(source, options.seconds, error)) {
        return Fail("encoding " + CodecName(source.codec) + ": " + error);
      }
      source.statsIndex =
          stats.AddSource(source.id, SourceName(source), CodecName(source.codec), source.session);
      Progress("  source %zu: %-26s %-8s session %llu, %zu frames\n", source.statsIndex + 1,
               SourceName(source).c_str(), CodecName(source.codec).c_str(),
               static_cast<unsigned long long>(source.session), source.frames.size());
    }
    damagedFrame = scene[0].frames.size() / 2;
    return true;
  }

  // The observers, the clients with their ordering windows, and the starts
  // as planned: session 2 first asks for an output that session 1 holds.
  bool StartSessions() {
    // Record time 0 is pushed a little after setup, so that the sessions run
    // before the first push.
    constexpr int64_t LeadNs = 200'000'000;
    originNs = SteadyNowNs() + LeadNs;
    realtimeOriginUs = RealtimeNowUs() + LeadNs / 1000;
    std::string error;
    for (SceneSession& session : sessions) {
      if (!session.observer.Init(error)) return Fail(error);
    }
    for (SceneSession& session : sessions) {
      const int r = controller.AddAudioMediaClient(session.id, &session.observer);
      if (r != ResultOk) {
        return Fail("AddAudioMediaClient(" + std::to_string(session.id) +
                    ") failed: " + CodeText(r));
      }
    }
    // The client orders what arrives within the window; the observers take
    // each record as it comes.
    if (!SetOrderingWindows(controller, SessionIds(), WindowUs(), error)) return Fail(error);
    const SceneOutput& front = outputs[0];
    const SceneOutput& rear = outputs[1];
    const SceneOutput& headset = outputs[2];
    if (!StartSession(sessions[0], {front.guid}, false) ||
        !StartSession(sessions[1], {rear.guid, front.guid}, true) ||
        !StartSession(sessions[1], {rear.guid}, false) ||
        !StartSession(sessions[2], {headset.guid}, false)) {
      return Fail("the sessions did not start as planned");
    }
    return true;
  }

  // Starts `session` with `guids`; true when it started, or was refused
  // (ResultFailed) where `expectRefusal` says it must be.
  bool StartSession(SceneSession& session, std::list<Guid> guids, bool expectRefusal) {
    const int r = controller.StartAudioMediaClient(session.id, 0, 0, guids);
    const std::string names = ListNames(guids);
    const auto listed = [&guids](const SceneOutput& o) {
      return std::find(guids.begin(), guids.end(), o.guid) != guids.end();
    };
    if (r == ResultOk) {
      for (SceneOutput& o : outputs) {
        if (!listed(o)) continue;
        o.session = session.id;
        session.outputs.push_back(&o);
      }
      Progress("  session %llu started, playing to %s\n",
               static_cast<unsigned long long>(session.id), names.c_str());
      return !expectRefusal;
    }
    // Which listed output is held, and by whom, is the host's own record.
    std::string held;
    for (SceneOutput& o : outputs) {
      if (o.session != 0 && o.session != session.id && listed(o)) {
        held = o.name + " is held by session " + std::to_string(o.session);
        o.note = "refused to session " + std::to_string(session.id) + ": held by session " +
                 std::to_string(o.session);
      }
    }
    const std::string note = "session " + std::to_string(session.id) + ": start with " + names +
                             " refused: " + CodeText(r) + (held.empty() ? "" : ", " + held);
    Progress("  %s\n", note.c_str());
    notes.push_back(note);
    return expectRefusal && r == ResultFailed;
  }

  // One pushing thread per source; the main thread prints the progress
  // until they are done.
  void PushScene() {
    std::vector<std::thread> pushers;
    for (size_t s = 0; s < scene.size(); ++s) pushers.emplace_back([this, s] { PushSource(s); });
    int64_t nextProgressNs = SteadyNowNs() + 500'000'000;
    while (pushersDone.load() < pushers.size()) {
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
      if (SteadyNowNs() >= nextProgressNs) {
        PrintProgress();
        nextProgressNs += 500'000'000;
      }
    }
    for (std::thread& t : pushers) t.join();
  }

  // On its own thread: each record of source `s` goes out at its time plus
  // a random delay of up to the jitter (never before its source's previous
  // record), so that the sources interleave out of time order.
  void PushSource(size_t s) {
    const SceneSource& source = scene[s];
    const AudioEncDesc desc = MakeAudioEncDesc(source.codec);
    std::mt19937_64 random(options.seed * 1000003u + s);
    std::uniform_int_distribution<int64_t> jitter(0, int64_t{options.jitterMs} * 1000);
    int64_t previousUs = 0;
    for (size_t f = 0; f < source.frames.size(); ++f) {
      const EncodedFrame& frame = source.frames[f];
      const int64_t atUs =
          std::max(previousUs, std::max<int64_t>(frame.timeUs, 0) + jitter(random));
      previousUs = atUs;
      std::this_thread::sleep_until(
          std::chrono::steady_clock::time_point(std::chrono::nanoseconds(originNs + atUs * 1000)));
      RecordPtr record = MakeEncodedRecord(source.id, frame.timeUs, desc, frame.data);
      if (!record) {
        recordFailure = true;
        continue;
      }
      const int r = PushRecord(controller, source.session, record);
      stats.NotePush(source.statsIndex, frame.timeUs, r);
      if (s == 0 && f == damagedFrame) PushDamagedCopy(source, frame, desc);
    }
    ++pushersDone;
  }

  // A copy with one payload byte flipped after stamping: the client must
  // refuse it as damaged.
  void PushDamagedCopy(const SceneSource& source, const EncodedFrame& frame,
                       const AudioEncDesc& desc) {
    RecordPtr damaged = MakeEncodedRecord(source.id, frame.timeUs, desc, frame.data);
    if (!damaged || damaged->dataSize == 0) {
      recordFailure = true;
      return;
    }
    StreamPayload(damaged.get())[0] ^= 0xFF;
    const int r = PushRecord(controller, source.session, damaged);
    stats.NotePush(source.statsIndex, frame.timeUs, r);
  }

  void PrintProgress() const {
    const RunReport now = stats.Snapshot();
    uint64_t pushed = 0, delivered = 0, refused = 0;
    for (const SourceCounts& c : now.sources) {
      pushed += c.pushed;
      delivered += c.delivered;
      for (const auto& [code, n] : c.refused) refused += n;
    }
    Progress("  [%5.1f s] pushed %5llu  delivered %5llu  refused %llu\n",
             static_cast<double>(SteadyNowNs() - runStartNs) / 1e9,
             static_cast<unsigned long long>(pushed), static_cast<unsigned long long>(delivered),
             static_cast<unsigned long long>(refused));
  }

  // Every accepted record is delivered before the sessions stop (the drain
  // does not wait out the window): a stop discards what is still queued.
  void StopSessions() {
    DrainAndStop(controller, SessionIds(), WindowUs(), stats);
    PrintProgress();
    controller.RemoveAllAudioMediaClient();
  }

  // Completes the files and prints the summary (and writes it as JSON);
  // appends to `failures` what went wrong on the way.
  RunReport Report(std::vector<std::string>& failures) {
    for (const SceneSession& session : sessions) {
      if (!session.observer.GetError().empty()) failures.push_back(session.observer.GetError());
    }
    RunReport report = stats.Snapshot();
    for (SceneOutput& o : outputs) {
      std::string finishError;
      if (!o.file.Finish(finishError)) failures.push_back(finishError);
      OutputReport out;
      out.name = o.name;
      out.guid = o.guid.ToString();
      out.session = o.session;
      out.file = o.file.GetPath().string();
      out.seconds = o.file.GetSeconds();
      out.note = o.note;
      report.outputs.push_back(out);
    }
    report.notes = notes;
    report.command = "demo";
    report.realtimeOriginUs = realtimeOriginUs;
    if (options.windowMs > 0) {
      report.latencyNote =
          "includes the ordering window: a record waits in the client until the "
          "earliest-arrived queued record has waited " +
          std::to_string(options.windowMs) + " ms";
    }
    report.notes.push_back("one damaged copy of " + SourceName(scene[0]) + " frame " +
                           std::to_string(damagedFrame) +
                           " pushed on purpose (one payload byte flipped after stamping)");
    report.wallSeconds = static_cast<double>(SteadyNowNs() - runStartNs) / 1e9;
    PublishReport(report, options.statsJson, failures);
    return report;
  }

  // Appends to `failures` what the counts say went wrong. The planned
  // refusal is the damaged copy; anything else is a fault.
  void Judge(const RunReport& report, std::vector<std::string>& failures) const {
    for (const SourceCounts& c : report.sources) {
      for (const auto& [code, n] : c.refused) {
        if (code != ResultStreamDamaged || n != 1 || &c != &report.sources[0]) {
          failures.push_back(std::to_string(n) + " records of " + c.name +
                             " refused: " + CodeText(code));
        }
      }
      for (const auto& [code, n] : c.decodeFailed) {
        failures.push_back(std::to_string(n) + " records of " + c.name + " (" + c.codec +
                           ") not decoded: " + CodeText(code) +
                           "; codec plug-ins are looked for in " + CodecFolder());
      }
    }
    if (report.sources[0].refused.count(ResultStreamDamaged) == 0) {
      failures.push_back("the damaged record was not refused");
    }
    for (const SessionClientReport& s : report.sessions) {
      AddClientFailures(s, failures);
    }
    if (recordFailure) failures.push_back("some records could not be made");
  }

  std::vector<uint64_t> SessionIds() const {
    std::vector<uint64_t> ids;
    for (const SceneSession& session : sessions) ids.push_back(session.id);
    return ids;
  }

  uint64_t WindowUs() const { return static_cast<uint64_t>(options.windowMs) * 1000; }

  std::string ListNames(const std::list<Guid>& guids) const {
    std::string text;
    for (const Guid& g : guids) {
      for (const SceneOutput& o : outputs) {
        if (o.guid == g) text += (text.empty() ? "" : ", ") + o.name;
      }
    }
    return text;
  }

  const DemoOptions& options;
  const int64_t runStartNs;
  std::array<SceneOutput, 3> outputs;
  std::vector<SceneSource> scene;
  size_t damagedFrame = 0;  // of scene[0]: the frame that is also pushed damaged
  RunStats stats;
  std::array<SceneSession, 3> sessions;
  // After what its clients' workers call into (the observers, the files,
  // the counts): it ends the clients before those go.
  AudioMediaClientController controller;
  int64_t originNs = 0;          // steady clock of record time 0
  int64_t realtimeOriginUs = 0;  // wall-clock time of record time 0
  std::vector<std::string> notes;
  std::atomic<size_t> pushersDone{0};
  std::atomic<bool> recordFailure{false};
};

}  // namespace

int RunDemo(const DemoOptions& options) {
  DemoRun run(options);
  return run.Run();
}

}  // namespace Vantu::Tool
