#include "receivers/Receiver.h"

#include "host/ClientSessions.h"
#include "host/DecodingObserver.h"
#include "host/Record.h"
#include "output/PcmOutputFile.h"
#include "output/ProcessSignals.h"

#include <Vantu/AudioMediaClientController.h>
#include <Vantu/AudioMediaClientStats.h>
#include <Vantu/Result.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <list>
#include <map>
#include <memory>
#include <mutex>
#include <thread>

namespace Vantu::Tool {

namespace {

constexpr uint64_t Session = 1;
const Guid ReceiverOutput{
    0xA0D10100u, 0x0071, 0x4D45, {0x9A, 0x55, 0x00, 0x00, 0x00, 0x00, 0x01, 0x00}};

void AddOnce(std::vector<std::string>& list, const std::string& text) {
  if (std::find(list.begin(), list.end(), text) == list.end()) list.push_back(text);
}

// The WAV files of the run: one per source, or one mix. Touched by the
// session's worker while it runs and by the main thread after it stopped.
class ReceiverOutputs {
 public:
  ReceiverOutputs(const ReceiverOptions& runOptions, ReceiverInput& runInput, int64_t window)
      : options(runOptions), input(runInput), windowSamples(window) {}

  bool OpenMix(std::string& error) {
    return mixFile.Open(options.outDir / "mix.wav", error, windowSamples);
  }

  bool Add(const StreamId& id, size_t source, int64_t timeUs, std::span<const int16_t> pcm,
           const std::string& sourceName, std::string& error) {
    if (options.mix) return mixFile.Add(source, timeUs, pcm, error);
    auto found = files.find(source);
    if (found == files.end()) {
      const std::string name = SafeFileName(input.FileNameFor(id, sourceName));
      auto file = std::make_unique<PcmOutputFile>();
      if (!file->Open(options.outDir / name, error, windowSamples)) return false;
      found = files.emplace(source, std::move(file)).first;
    }
    return found->second->Add(source, timeUs, pcm, error);
  }

  // Completes every file; appends what failed to `failures`.
  void Finish(RunReport& report, std::vector<std::string>& failures) {
    const auto finish = [&](PcmOutputFile& file, const std::string& name) {
      OutputReport out;
      out.name = name;
      out.file = file.GetPath().string();
      out.seconds = file.GetSeconds();
      out.startUs = file.GetStartUs();
      std::string error;
      if (!file.Finish(error)) {
        out.written = false;
        out.error = error;
        AddOnce(failures, error);
      }
      report.outputs.push_back(out);
      return out.written;
    };
    if (options.mix) {
      finish(mixFile, "mix");
      return;
    }
    for (auto& [source, file] : files) {
      SourceCounts& counts = report.sources.at(source);
      if (finish(*file, counts.name)) counts.file = file->GetPath().string();
    }
  }

 private:
  const ReceiverOptions& options;
  ReceiverInput& input;
  const int64_t windowSamples;
  PcmOutputFile mixFile;
  std::map<size_t, std::unique_ptr<PcmOutputFile>> files;
};

// One run of a receiving command; Run goes through its phases in order.
class ReceiverRun {
 public:
  ReceiverRun(const ReceiverOptions& runOptions, const std::string& runCommand,
              ReceiverInput& runInput)
      : options(runOptions),
        command(runCommand),
        input(runInput),
        startNs(SteadyNowNs()),
        realtimeOriginUs(RealtimeNowUs()),
        outputs(options, input, LateWindowSamples(options)),
        observer(stats, [this](const StreamId& id, size_t source, int64_t timeUs,
                               std::span<const int16_t> pcm, std::string& failure) {
          return outputs.Add(id, source, timeUs, pcm, stats.GetSourceName(source), failure);
        }) {}
  ReceiverRun(const ReceiverRun&) = delete;
  ReceiverRun& operator=(const ReceiverRun&) = delete;

  int Run() {
    if (!PrepareOutputs() || !StartSession() || !StartInput()) return 1;
    const std::string inputFailure = ReceiveUntilStopped();
    const int stopSignal = GetStopSignal();
    StopInput(stopSignal);
    // What was accepted is delivered before the stop, which would discard it.
    DrainAndStop(controller, {Session}, WindowUs(), stats);
    controller.RemoveAllAudioMediaClient();

    std::vector<std::string> failures;
    std::vector<std::string> warnings;
    if (!inputFailure.empty()) failures.push_back(inputFailure);
    if (!observer.GetError().empty()) failures.push_back(observer.GetError());
    const RunReport report = Report(warnings, failures);
    Judge(report, warnings, failures);
    for (const std::string& w : warnings) {
      std::fprintf(stderr, "vantu-audio: warning: %s\n", w.c_str());
    }
    for (const std::string& f : failures) std::fprintf(stderr, "vantu-audio: %s\n", f.c_str());
    std::fflush(stderr);
    if (!failures.empty()) return 1;
    if (stopSignal != 0) ExitBySignal(stopSignal);
    return 0;
  }

 private:
  // Late blocks are placed as long as a source's records may wait (for a
  // sender report, for reordering) and 2 s more.
  static int64_t LateWindowSamples(const ReceiverOptions& o) {
    return PcmOutputFile::WindowSamples +
           (int64_t{o.syncWaitMs} + o.reorderMs) * PcmOutputFile::SampleRate / 1000;
  }

  static bool Fail(const std::string& error) {
    std::fprintf(stderr, "vantu-audio: %s\n", error.c_str());
    return false;
  }

  uint64_t WindowUs() const { return static_cast<uint64_t>(options.windowMs) * 1000; }

  // The output folder, the mix (the files of the sources open as they
  // come) and the observer's stream manager.
  bool PrepareOutputs() {
    std::string error;
    if (!PrepareOutputDir(options.outDir, error)) return Fail(error);
    if (options.mix && !outputs.OpenMix(error)) return Fail(error);
    if (!observer.Init(error)) return Fail(error);
    return true;
  }

  // The one session, with its ordering window, started on the receiver's
  // output.
  bool StartSession() {
    int r = controller.AddAudioMediaClient(Session, &observer);
    if (r == ResultOk) r = SetAudioMediaClientOrderingWindow(controller, Session, WindowUs());
    std::list<Guid> outputList{ReceiverOutput};
    if (r == ResultOk) r = controller.StartAudioMediaClient(Session, 0, 0, outputList);
    if (r != ResultOk) {
      return Fail(std::string("the session did not start: ") + CodeText(r));
    }
    return true;
  }

  // Starts the input on the run's context; from here on a signal asks the
  // run to stop.
  bool StartInput() {
    context.stats = &stats;
    context.session = Session;
    context.push = [this](RecordPtr& record) { return PushRecord(controller, Session, record); };
    context.timing.waitUs = int64_t{options.syncWaitMs} * 1000;
    context.timing.realtimeOriginUs = realtimeOriginUs;
    context.reorderUs = int64_t{options.reorderMs} * 1000;
    context.maxSources = options.maxSources;
    context.startNs = startNs;

    InstallSignalHandlers(true);
    std::string error;
    if (!input.Start(context, error)) {
      // What the input began before it failed (an RTSP session of several
      // already relaying) pushes through this run's context: it ends first.
      input.Stop();
      controller.RemoveAllAudioMediaClient();
      return Fail(error);
    }
    std::fflush(stdout);
    return true;
  }

  // Polls the input, with a progress line a second, until a signal, the
  // end of the duration or of every source, a write error (the files could
  // not be complete) or a failure of the input, which it returns.
  std::string ReceiveUntilStopped() {
    const int64_t endNs =
        options.durationSeconds > 0
            ? startNs + static_cast<int64_t>(std::min(options.durationSeconds, 1e9) * 1e9)
            : 0;
    int64_t nextProgressNs = SteadyNowNs() + 1'000'000'000;
    while (GetStopSignal() == 0 && observer.GetError().empty() && !input.HasEnded() &&
           (endNs == 0 || SteadyNowNs() < endNs)) {
      std::string failure = input.GetFailure();
      if (!failure.empty()) return failure;
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
      input.Poll(context.NowUs());
      if (!options.quiet && SteadyNowNs() >= nextProgressNs) {
        nextProgressNs += 1'000'000'000;
        std::printf("  [%5.1f s] sources %zu  accepted %llu  delivered %llu\n",
                    static_cast<double>(SteadyNowNs() - startNs) / 1e9, input.GetSourceCount(),
                    static_cast<unsigned long long>(stats.GetAccepted()),
                    static_cast<unsigned long long>(stats.GetDelivered()));
        std::fflush(stdout);
      }
    }
    return {};
  }

  // Ends the input's threads and passes on what it still holds.
  void StopInput(int stopSignal) {
    input.Stop();
    input.Flush();
    if (stopSignal != 0 && !options.quiet) {
      std::printf("stopping on signal %d\n", stopSignal);
    }
  }

  // Completes the files and prints the summary (and writes it as JSON);
  // appends to `warnings` and `failures` what the input and the files tell.
  RunReport Report(std::vector<std::string>& warnings, std::vector<std::string>& failures) {
    RunReport report = stats.Snapshot();
    report.command = command;
    report.realtimeOriginUs = realtimeOriginUs;
    if (options.windowMs > 0) {
      report.latencyNote =
          "includes the ordering window of " + std::to_string(options.windowMs) + " ms";
    }
    input.FillReport(report, warnings, failures);
    outputs.Finish(report, failures);
    report.wallSeconds = static_cast<double>(SteadyNowNs() - startNs) / 1e9;
    PublishReport(report, options.statsJson, failures);
    return report;
  }

  // Appends to `failures` and `warnings` what the counts say went wrong.
  void Judge(const RunReport& report, std::vector<std::string>& warnings,
             std::vector<std::string>& failures) const {
    // A write error is told already; what it left undelivered goes with it.
    if (observer.GetError().empty()) {
      for (const SessionClientReport& s : report.sessions) AddClientFailures(s, failures);
    }
    for (const SourceCounts& c : report.sources) {
      for (const auto& [code, n] : c.refused) {
        failures.push_back(std::to_string(n) + " records of " + c.name +
                           " refused: " + CodeText(code));
      }
      for (const auto& [code, n] : c.decodeFailed) {
        // No decoder at all, or output the files cannot take, is a failure of
        // the run; a decoder that rejects a damaged packet is the network's,
        // and the source went on with its next packet.
        const std::string what =
            code == ResultFrameDamaged ? " damaged frames of " : " records of ";
        (IsFatalDecodeFailure(code) ? failures : warnings)
            .push_back(std::to_string(n) + what + c.name + " (" + c.codec +
                       ") not decoded: " + CodeText(code));
      }
    }
  }

  const ReceiverOptions& options;
  const std::string& command;
  ReceiverInput& input;
  const int64_t startNs;           // steady clock of the run's time 0
  const int64_t realtimeOriginUs;  // wall-clock time of the run's time 0
  RunStats stats;
  ReceiverOutputs outputs;
  DecodingObserver observer;
  // After what its client's worker calls into (the observer, the files, the
  // counts): it ends the client before those go.
  AudioMediaClientController controller;
  ReceiverContext context;
};

}  // namespace

int64_t ReceiverContext::NowUs() const { return (SteadyNowNs() - startNs) / 1000; }

std::string SafeFileName(const std::string& text) {
  std::string name;
  for (const char c : text) {
    const bool keep = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
                      c == '.' || c == '-' || c == '_';
    name += keep ? c : '_';
  }
  if (name.empty() || name == "." || name == "..") name = "_" + name;
  return name;
}

int RunReceiver(const ReceiverOptions& options, const std::string& command, ReceiverInput& input) {
  ReceiverRun run(options, command, input);
  return run.Run();
}

}  // namespace Vantu::Tool
