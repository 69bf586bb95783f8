/*
 * Plays RTSP URLs with libavformat through one local relay per session, and takes the audio from
 * the relay's copies of the RTP packets. Start builds each session as ingest, then relay, then
 * demuxer, because each step needs the one before, and launches the reader threads once all
 * sessions are open. The relay's callback stamps the arrival time and feeds the ingest, which is
 * given the run's `push`. Stop works in the reverse order but keeps the ingests, so that Flush and
 * FillReport can still use them.
 */
#include "receivers/RtspCommand.h"

#include "ingest/AvDemuxer.h"
#include "ingest/RtpIngest.h"
#include "network/RtspTap.h"
#include "network/SdpAudio.h"

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <memory>
#include <thread>

namespace Vantu::Tool {

namespace {

// One RTSP session: libavformat runs it through the relay, which hands the
// packets to the session's ingest.
struct Session {
  std::string url;       // as given, credentials included: for libavformat only
  std::string shownUrl;  // without credentials
  std::string label;     // "rtsp1"
  RtspUrl parts;
  // Declared before the relay and so destroyed after it: the relay's callback holds a plain
  // pointer to this ingest.
  std::unique_ptr<RtpIngest> ingest;
  std::unique_ptr<RtspTap> tap;
  std::unique_ptr<RtspDemuxer> demuxer;
  std::thread reader;
  std::atomic<bool> ended{false};
  // Written by the reader thread without a lock, so another thread may read it only after joining
  // the reader or seeing `ended` true.
  std::string readError;
};

class RtspInput final : public ReceiverInput {
 public:
  RtspInput(const std::vector<std::string>& sessionUrls, bool useTcp) : tcp(useTcp) {
    for (size_t i = 0; i < sessionUrls.size(); ++i) {
      // On the heap, so that the address stays the same for the callbacks and the reader thread,
      // which keep pointers to the Session.
      auto s = std::make_unique<Session>();
      s->url = sessionUrls[i];
      s->shownUrl = RedactUrl(sessionUrls[i]);
      s->label = "rtsp" + std::to_string(i + 1);
      sessions.push_back(std::move(s));
    }
  }
  // Destroying a std::thread that is still joinable terminates the process, so the readers are
  // joined here if nobody called Stop before.
  ~RtspInput() override { Stop(); }

  bool Start(const ReceiverContext& context, std::string& error) override {
    for (size_t i = 0; i < sessions.size(); ++i) {
      Session& s = *sessions[i];
      if (!ParseRtspUrl(s.url, s.parts, error)) {
        error = s.shownUrl + ": " + error;
        return false;
      }
      RtpIngest::Options o;
      o.session = context.session;
      o.maxSources = context.maxSources;
      o.reorderUs = context.reorderUs;
      o.timing = context.timing;
      // The first session gets 1, the second 2, so the ingests of one run are given different id
      // spaces.
      o.idSpace = static_cast<uint16_t>(i + 1);
      o.namePrefix = s.label + " ";
      // This callback uses `s.tap`, which is created only further down, so it must not run before
      // then. Packets reach the ingest only through that relay's own callback.
      s.ingest = std::make_unique<RtpIngest>(
          [&s](size_t stream, uint8_t payloadType, std::string& why) {
            const std::vector<SdpAudioSection> sections = s.tap->GetSections();
            // `stream` indexes the SDP's audio sections: with two sections, 0 and 1 are looked up
            // and 2 is refused with a reason.
            if (stream >= sections.size()) {
              why = "RTP of a stream that the session's SDP does not describe";
              return std::string();
            }
            const SdpAudioSection& section = sections[stream];
            if (std::find(section.payloadTypes.begin(), section.payloadTypes.end(), payloadType) ==
                section.payloadTypes.end()) {
              why = "payload type " + std::to_string(payloadType) + " not in the session's SDP";
              return std::string();
            }
            return SectionSdp(section, payloadType);
          },
          *context.stats, o, context.push);
      RtpIngest* ingest = s.ingest.get();
      // The relay's callback keeps this pointer to the caller's context, so the context must
      // outlive the relay's work, not just this call.
      const ReceiverContext* run = &context;
      s.tap = std::make_unique<RtspTap>(
          s.parts, [ingest, run](size_t stream, std::span<const uint8_t> datagram) {
            ingest->HandleDatagram(datagram, run->NowUs(), stream);
          });
      // The relay has to run before the URL is built, since its local port goes into it.
      if (!s.tap->Start(error)) return false;
      // libavformat talks to the relay with the user's credentials.
      const std::string local = "rtsp://" +
                                (s.parts.userinfo.empty() ? "" : s.parts.userinfo + "@") +
                                "127.0.0.1:" + std::to_string(s.tap->GetLocalPort()) + s.parts.path;
      std::string openError;
      s.demuxer = RtspDemuxer::Open(local, tcp, openError);
      // libavformat sees only its connection to the relay, so a failure that the relay noted
      // itself is the better reason and goes first.
      if (!s.demuxer) {
        const std::string relay = s.tap->GetFailure();
        error = s.shownUrl + ": " + (relay.empty() ? openError : relay);
        return false;
      }
      std::string streams;
      for (size_t k = 0; k < s.demuxer->GetStreamCount(); ++k) {
        streams += (k == 0 ? "" : ", ") + (s.demuxer->IsUsable(k)
                                               ? s.demuxer->GetFormat(k).codecName
                                               : "unusable: " + s.demuxer->GetUnusableReason(k));
      }
      std::printf("%s: playing %s over %s (audio: %s)\n", s.label.c_str(), s.shownUrl.c_str(),
                  tcp ? "TCP" : "UDP", streams.c_str());
    }
    // A stdout that is a pipe or a file is buffered in full, so without the flush these lines
    // could show up much later.
    std::fflush(stdout);
    // Started only after every session has opened, so a Start that returns false leaves no reader
    // running.
    for (auto& session : sessions) {
      Session* s = session.get();
      s->reader = std::thread([s] {
        // libavformat's own frames are not used: the relay's copies of the
        // packets are (RtpIngest). Reading keeps the session alive.
        DemuxedFrame frame;
        std::string readError;
        while (true) {
          const RtspDemuxer::ReadResult r = s->demuxer->Read(frame, readError);
          if (r == RtspDemuxer::ReadResult::Frame) continue;
          // Only an error leaves a text for the report; any other result that is not a frame ends
          // the session silently.
          if (r == RtspDemuxer::ReadResult::Error) s->readError = readError;
          break;
        }
        s->ended = true;
      });
    }
    return true;
  }

  void Poll(int64_t nowUs) override {
    for (auto& s : sessions) {
      if (s->ingest) s->ingest->Poll(nowUs);
    }
  }

  // The first relay failure found is returned for the whole run. A reader's error is not a failure
  // here: it marks its session as ended and becomes a warning in FillReport.
  std::string GetFailure() override {
    for (auto& s : sessions) {
      if (!s->tap) continue;
      const std::string relay = s->tap->GetFailure();
      if (!relay.empty()) return s->shownUrl + ": " + relay;
    }
    return {};
  }

  // True only when all readers are done: with three URLs and two ended sessions the run goes on.
  bool HasEnded() override {
    return std::all_of(sessions.begin(), sessions.end(),
                       [](const auto& s) { return s->ended.load(); });
  }

  // All demuxers are interrupted first, so the readers wind down together and not one after
  // another. A demuxer may go only after its reader is joined, and the relay stops last because
  // the demuxer's connection runs through it. The null checks cover sessions that Start never
  // reached.
  void Stop() override {
    for (auto& s : sessions) {
      if (s->demuxer) s->demuxer->Interrupt();
    }
    for (auto& s : sessions) {
      if (s->reader.joinable()) s->reader.join();
    }
    for (auto& s : sessions) s->demuxer.reset();
    for (auto& s : sessions) {
      if (s->tap) s->tap->Stop();
    }
  }

  void Flush() override {
    for (auto& s : sessions) {
      if (s->ingest) s->ingest->Flush();
    }
  }

  size_t GetSourceCount() override {
    size_t n = 0;
    for (auto& s : sessions) n += s->ingest ? s->ingest->GetSourceCount() : 0;
    return n;
  }

  void FillReport(RunReport& report, std::vector<std::string>& warnings,
                  std::vector<std::string>&) override {
    for (auto& s : sessions) {
      report.notes.push_back(s->label + " is " + s->shownUrl);
      if (!s->ingest) continue;
      s->ingest->FillReport(report);
      if (!s->readError.empty()) {
        warnings.push_back(s->shownUrl + ": the session ended: " + s->readError);
      }
      if (s->ingest->GetSourceCount() == 0) {
        warnings.push_back(s->shownUrl + ": no RTP audio was received");
      }
    }
  }

  // The prefix set in Start ends in a space, so a source named "rtsp1 x" is written to
  // "rtsp1-x.wav".
  std::string FileNameFor(const StreamId&, const std::string& sourceName) override {
    std::string name = sourceName;
    std::replace(name.begin(), name.end(), ' ', '-');
    return name + ".wav";
  }

 private:
  const bool tcp;
  std::vector<std::unique_ptr<Session>> sessions;
};

}  // namespace

int RunRtsp(const RtspOptions& options) {
  RtspInput input(options.urls, options.tcp);
  return RunReceiver(options.receiver, "rtsp", input);
}

}  // namespace Vantu::Tool
