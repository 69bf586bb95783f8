/*
 * Runs one receiving session from set-up to exit code. A thread per port reads datagrams into a
 * shared RtpIngest, which pushes records into the controller; the session's worker passes them to
 * the observer, which decodes them and writes the PCM through RtpOutputs. The main thread waits
 * for a reason to stop and then takes things down in a fixed order: receivers, undelivered
 * records, session, files, report. RunStats is shared by all of them and supplies both the wait
 * for undelivered records and the final verdict.
 */
#include "RtpCommand.h"

#include "DecodingObserver.h"
#include "PcmOutputFile.h"
#include "Record.h"
#include "RtpIngest.h"
#include "RtpPayloadMap.h"
#include "Statistics.h"
#include "UdpSocket.h"

#include <Vantu/AudioMediaClientController.h>
#include <Vantu/Result.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <list>
#include <map>
#include <memory>
#include <thread>
#include <vector>

namespace Vantu::Tool {

namespace {

// Zero means no signal yet, otherwise the number of the last one. The type is one that a signal
// handler may write while the main thread reads it.
volatile std::sig_atomic_t stopSignal = 0;

// Does nothing but store the number, since printing, locking or allocating is not allowed in a
// signal handler; the main loop polls the value.
extern "C" void OnStopSignal(int signal) { stopSignal = signal; }

// SIGINT and SIGTERM ask the receiver to stop and write its files; the
// handler is reset on the first one, so a second one ends the process.
void InstallStopHandlers() {
  struct sigaction action {};
  action.sa_handler = OnStopSignal;
  sigemptyset(&action.sa_mask);
  // The reset applies to each signal separately: SIGINT followed by SIGTERM only replaces the
  // stored number, while the same signal twice ends the process.
  action.sa_flags = static_cast<int>(SA_RESETHAND);
  sigaction(SIGINT, &action, nullptr);
  sigaction(SIGTERM, &action, nullptr);
}

// The controller, the ingest and the undelivered count must all use this same id, or the wait at
// the end would look at another session.
constexpr uint64_t Session = 1;
const Guid RtpOutput{0xA0D10100u, 0x0071, 0x4D45, {0x9A, 0x55, 0x00, 0x00, 0x00, 0x00, 0x01, 0x00}};

// The WAV files of the run: one per source, named by its SSRC, or one mix.
// Touched by the session's worker while it runs and by the main thread after
// it stopped.
class RtpOutputs {
 public:
  explicit RtpOutputs(const RtpOptions& runOptions) : options(runOptions) {}

  bool OpenMix(std::string& error) { return mixFile.Open(options.outDir / "mix.wav", error); }

  bool Add(const StreamId& id, size_t source, int64_t timeUs, std::span<const int16_t> pcm,
           std::string& error) {
    if (options.mix) return mixFile.Add(source, timeUs, pcm, error);
    // A file is opened at the first PCM of its source, so a source of which nothing was decoded
    // leaves no file. The key is the RunStats index, with which Finish looks up the name.
    auto found = files.find(source);
    if (found == files.end()) {
      // RtpIngest::StreamIdOf keeps the SSRC in Data1.
      char name[32];
      // SSRC 0x1234ABCD gives "ssrc-1234ABCD.wav", 17 characters and the terminator, well within
      // the buffer.
      std::snprintf(name, sizeof name, "ssrc-%08X.wav", static_cast<unsigned>(id.guid.Data1));
      auto file = std::make_unique<PcmOutputFile>();
      if (!file->Open(options.outDir / name, error)) return false;
      found = files.emplace(source, std::move(file)).first;
    }
    return found->second->Add(source, timeUs, pcm, error);
  }

  // Completes every file; appends what failed to `failures`.
  void Finish(std::vector<OutputReport>& reports, std::vector<std::string>& failures,
              const RunReport& counts) {
    // A file that fails to complete is still reported, so the summary lists it next to the
    // failure.
    const auto finish = [&](PcmOutputFile& file, const std::string& name) {
      std::string error;
      if (!file.Finish(error)) failures.push_back(error);
      OutputReport report;
      report.name = name;
      report.file = file.GetPath().string();
      report.seconds = file.GetSeconds();
      reports.push_back(report);
    };
    if (options.mix) {
      finish(mixFile, "mix");
      return;
    }
    for (auto& [source, file] : files) finish(*file, counts.sources.at(source).name);
  }

 private:
  // Only a reference, so the options must outlive this object.
  const RtpOptions& options;
  PcmOutputFile mixFile;
  std::map<size_t, std::unique_ptr<PcmOutputFile>> files;
};

}  // namespace

int RunRtp(const RtpOptions& options) {
  // The common zero of the run: arrival times, the playout origin, the duration and the progress
  // lines count from here.
  const int64_t startNs = SteadyNowNs();
  std::string error;
  RtpPayloadMap payloadTypes;
  for (const std::string& mapping : options.payloadTypes) {
    if (!payloadTypes.Add(mapping, error)) {
      std::fprintf(stderr, "vantu-audio: %s\n", error.c_str());
      return 2;
    }
  }
  if (!PrepareOutputDir(options.outDir, error)) {
    std::fprintf(stderr, "vantu-audio: %s\n", error.c_str());
    return 1;
  }
  // Sized once and not changed again, because the receiving threads keep pointers to its elements.
  // All ports are bound before a thread starts, so a failure here can simply return.
  std::vector<UdpSocket> sockets(options.ports.size());
  for (size_t i = 0; i < options.ports.size(); ++i) {
    if (!sockets[i].Bind(options.bindAddress, options.ports[i], error)) {
      std::fprintf(stderr, "vantu-audio: %s\n", error.c_str());
      return 1;
    }
  }

  RunStats stats;
  RtpOutputs outputs(options);
  if (options.mix && !outputs.OpenMix(error)) {
    std::fprintf(stderr, "vantu-audio: %s\n", error.c_str());
    return 1;
  }
  // Widened before the multiplication: 100 ms become 100000 us. A delay of 0 turns pacing off.
  const DecodingObserver::Playout playout{int64_t{options.playoutDelayMs} * 1000, startNs};
  DecodingObserver observer(
      stats,
      [&outputs](const StreamId& id, size_t source, int64_t timeUs, std::span<const int16_t> pcm,
                 std::string& failure) { return outputs.Add(id, source, timeUs, pcm, failure); },
      playout);
  if (!observer.Init(error)) {
    std::fprintf(stderr, "vantu-audio: %s\n", error.c_str());
    return 1;
  }

  // Declared after the observer, which it is given by address, so that on every return it is
  // destroyed first.
  AudioMediaClientController controller;
  int r = controller.AddAudioMediaClient(Session, &observer);
  std::list<Guid> outputList{RtpOutput};
  if (r == ResultOk) r = controller.StartAudioMediaClient(Session, 0, 0, outputList);
  if (r != ResultOk) {
    std::fprintf(stderr, "vantu-audio: the session did not start: %s (%d)\n", ResultName(r), r);
    return 1;
  }

  RtpIngest ingest(
      payloadTypes, stats, Session, options.maxSources,
      [&controller](RecordPtr& record) { return PushRecord(controller, Session, record); });

  // Cleared before the handlers are installed; the other way round a signal arriving in between
  // would be lost.
  stopSignal = 0;
  InstallStopHandlers();
  // Printed after binding because port 0 gets its real number only then, and flushed so that a
  // reader on a pipe sees it at once.
  for (const UdpSocket& s : sockets) {
    std::printf("listening on %s:%u\n", s.GetAddress().c_str(), static_cast<unsigned>(s.GetPort()));
  }
  std::fflush(stdout);

  // One receiving thread per port.
  std::atomic<bool> stopping{false};
  std::atomic<bool> socketFailed{false};
  std::vector<std::thread> receivers;
  for (const UdpSocket& s : sockets) {
    // Everything but the socket is shared by reference, which holds because the threads are joined
    // before those locals go.
    receivers.emplace_back([&, socket = &s] {
      std::vector<uint8_t> buffer(65536);
      while (true) {
        // Once asked to stop, one last look takes what already arrived.
        const bool last = stopping.load();
        // The 100 ms bound how long a quiet port can hold up the join after a stop; on the last
        // round the wait is a mere poll.
        const UdpSocket::Wait w = socket->WaitReadable(last ? 0 : 100);
        if (w == UdpSocket::Wait::Error) {
          socketFailed = true;
          return;
        }
        if (w != UdpSocket::Wait::Datagram) {
          if (last) return;
          continue;
        }
        size_t size = 0;
        while (socket->Receive(buffer, size) == UdpSocket::Received::Datagram) {
          const int64_t arrivalUs = (SteadyNowNs() - startNs) / 1000;
          // A larger size means the datagram did not fit, and a span of that size would run past
          // the buffer.
          if (size > buffer.size()) {
            stats.NoteDropped("datagram larger than 64 KiB");
            continue;
          }
          ingest.HandleDatagram(std::span<const uint8_t>(buffer.data(), size), arrivalUs);
        }
        if (last) return;
      }
    });
  }

  // The cap keeps the conversion in range: 1e9 seconds are 1e18 ns, while int64_t ends near
  // 9.2e18.
  const int64_t endNs =
      options.durationSeconds > 0
          ? startNs + static_cast<int64_t>(std::min(options.durationSeconds, 1e9) * 1e9)
          : 0;
  int64_t nextProgressNs = SteadyNowNs() + 1'000'000'000;
  // A write error ends the run at once: the files could not be complete.
  while (stopSignal == 0 && !socketFailed.load() && observer.GetError().empty() &&
         (endNs == 0 || SteadyNowNs() < endNs)) {
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    if (!options.quiet && SteadyNowNs() >= nextProgressNs) {
      // Advanced from the planned time and not from now, so the lines do not drift by the sleep's
      // delay.
      nextProgressNs += 1'000'000'000;
      std::printf("  [%5.1f s] sources %zu  accepted %llu  delivered %llu\n",
                  static_cast<double>(SteadyNowNs() - startNs) / 1e9, ingest.GetSourceCount(),
                  static_cast<unsigned long long>(stats.GetAccepted()),
                  static_cast<unsigned long long>(stats.GetDelivered()));
      std::fflush(stdout);
    }
  }
  // Once the receivers are joined nothing pushes any more, so the undelivered count below can only
  // fall.
  stopping = true;
  for (std::thread& t : receivers) t.join();
  if (stopSignal != 0 && !options.quiet) {
    std::printf("stopping on signal %d\n", static_cast<int>(stopSignal));
  }

  // With a playout delay of 200 ms this allows 10.2 s; the limit keeps a stuck session from
  // hanging the process.
  const int64_t deadlineNs =
      SteadyNowNs() + int64_t{options.playoutDelayMs} * 1'000'000 + 10'000'000'000;
  while (stats.GetUndelivered(Session) > 0 && SteadyNowNs() < deadlineNs) {
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  const uint64_t lost = stats.GetUndelivered(Session);
  // The worker may write to the files until the session has stopped, so this must precede Finish.
  controller.StopAllAudioMediaClient();
  controller.RemoveAllAudioMediaClient();

  std::vector<std::string> failures;
  std::vector<std::string> warnings;
  if (socketFailed) failures.push_back("receiving failed on a socket");
  if (!observer.GetError().empty()) failures.push_back(observer.GetError());
  RunReport report = stats.Snapshot();
  // Needs the snapshot first, as the names of the files' sources are read from it; only its
  // outputs are appended to.
  outputs.Finish(report.outputs, failures, report);
  if (ingest.GetResyncs() > 0) {
    report.notes.push_back(std::to_string(ingest.GetResyncs()) +
                           " timestamp jumps: source clocks set again from the arrival time");
  }
  report.wallSeconds = static_cast<double>(SteadyNowNs() - startNs) / 1e9;
  PrintSummary(report, stdout);
  std::fflush(stdout);

  // Silence is a warning only, so such a run still returns 0.
  if (report.sources.empty()) warnings.push_back("no RTP audio was received");
  if (lost > 0) failures.push_back(std::to_string(lost) + " accepted records were not delivered");
  for (const SourceCounts& c : report.sources) {
    for (const auto& [code, n] : c.refused) {
      failures.push_back(std::to_string(n) + " records of " + c.name +
                         " refused: " + ResultName(code) + " (" + std::to_string(code) + ")");
    }
    for (const auto& [code, n] : c.decodeFailed) {
      // No decoder at all, or output the files cannot take, is a failure of
      // the run; a decoder that rejects a damaged packet is the network's,
      // and the source went on with its next packet.
      const std::string what = code == ResultFrameDamaged ? " damaged frames of " : " records of ";
      (IsFatalDecodeFailure(code) ? failures : warnings)
          .push_back(std::to_string(n) + what + c.name + " (" + c.codec +
                     ") not decoded: " + ResultName(code) + " (" + std::to_string(code) + ")");
    }
  }
  for (const std::string& w : warnings)
    std::fprintf(stderr, "vantu-audio: warning: %s\n", w.c_str());
  for (const std::string& f : failures) std::fprintf(stderr, "vantu-audio: %s\n", f.c_str());
  return failures.empty() ? 0 : 1;
}

}  // namespace Vantu::Tool
