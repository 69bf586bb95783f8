/*
 * Receives RTP and RTCP datagrams on a set of UDP sockets, with one thread per socket, and feeds
 * them all into one shared ingest. Start creates the ingest, binds the sockets and only then
 * launches the threads, which stamp each datagram with its arrival time. Stop sets a flag, lets
 * each thread take what is already queued, and joins them; the ingest stays for Flush and
 * FillReport.
 */
#include "receivers/UdpInput.h"

#include <cstdio>

namespace Vantu::Tool {

UdpInput::UdpInput(std::vector<Port> listenPorts, RtpIngest::SdpFor sdp)
    : ports(std::move(listenPorts)), sdpFor(std::move(sdp)) {}

UdpInput::~UdpInput() { Stop(); }

bool UdpInput::Start(const ReceiverContext& runContext, std::string& error) {
  // The receiving threads read the clock and the counters through this pointer, so the context
  // must stay alive until Stop has joined them.
  context = &runContext;
  RtpIngest::Options ingestOptions;
  ingestOptions.session = runContext.session;
  ingestOptions.maxSources = runContext.maxSources;
  ingestOptions.reorderUs = runContext.reorderUs;
  ingestOptions.timing = runContext.timing;
  ingest = std::make_unique<RtpIngest>(sdpFor, *runContext.stats, ingestOptions, runContext.push);
  if (!Bind(error)) return false;
  for (size_t i = 0; i < sockets.size(); ++i) {
    if (socketRtcpOnly[i]) continue;
    std::printf("listening on %s\n",
                JoinAddressPort(sockets[i].GetAddress(), sockets[i].GetPort()).c_str());
  }
  std::fflush(stdout);
  // The threads keep pointers into `sockets`, so the vector must not grow from here on; Bind has
  // already filled it.
  for (size_t i = 0; i < sockets.size(); ++i) {
    receivers.emplace_back(
        [this, socket = &sockets[i], stream = socketStreams[i]] { Receive(*socket, stream); });
  }
  return true;
}

bool UdpInput::Bind(std::string& error) {
  for (const Port& p : ports) {
    UdpSocket socket;
    std::string bindError;
    if (!socket.Bind(p.address, p.port, bindError)) {
      if (p.optional) {
        // A skipped port adds to none of the three socket vectors, so they stay in step with each
        // other, though not with `ports`.
        notes.push_back("no sender reports from " + JoinAddressPort(p.address, p.port) + ": " +
                        bindError);
        continue;
      }
      error = bindError;
      return false;
    }
    sockets.push_back(std::move(socket));
    socketStreams.push_back(p.stream);
    socketRtcpOnly.push_back(p.rtcpOnly);
  }
  return true;
}

void UdpInput::Receive(const UdpSocket& socket, size_t stream) {
  std::vector<uint8_t> buffer(65536);
  while (true) {
    // Once asked to stop, one last look takes what already arrived.
    const bool last = stopping.load();
    // The 100 ms limit makes an idle thread look at `stopping` again, which bounds how long Stop
    // waits for it.
    const UdpSocket::Wait w = socket.WaitReadable(last ? 0 : 100);
    if (w == UdpSocket::Wait::Error) {
      socketFailed = true;
      return;
    }
    if (w != UdpSocket::Wait::Datagram) {
      if (last) return;
      continue;
    }
    size_t size = 0;
    while (socket.Receive(buffer, size) == UdpSocket::Received::Datagram) {
      const int64_t arrivalUs = context->NowUs();
      // A size above the buffer's 65536 bytes means that the datagram was cut off, so it is
      // counted as dropped and not parsed.
      if (size > buffer.size()) {
        context->stats->NoteDropped("datagram larger than 64 KiB");
        continue;
      }
      ingest->HandleDatagram(std::span<const uint8_t>(buffer.data(), size), arrivalUs, stream);
    }
    if (last) return;
  }
}

void UdpInput::Poll(int64_t nowUs) {
  if (ingest) ingest->Poll(nowUs);
}

std::string UdpInput::GetFailure() {
  return socketFailed.load() ? "receiving failed on a socket" : std::string();
}

// Clearing the list makes a second call harmless, which matters because the destructor calls Stop
// again.
void UdpInput::Stop() {
  stopping = true;
  for (std::thread& t : receivers) t.join();
  receivers.clear();
}

void UdpInput::Flush() {
  if (ingest) ingest->Flush();
}

size_t UdpInput::GetSourceCount() { return ingest ? ingest->GetSourceCount() : 0; }

void UdpInput::FillReport(RunReport& report, std::vector<std::string>& warnings,
                          std::vector<std::string>&) {
  ingest->FillReport(report);
  if (ingest->GetResyncs() > 0) {
    report.notes.push_back(std::to_string(ingest->GetResyncs()) +
                           " timestamp jumps: source clocks set again from the arrival time");
  }
  for (const std::string& note : notes) report.notes.push_back(note);
  // The warnings below are only for a run without sources: either no unmapped packets were
  // counted, or packets came whose payload type had no format.
  if (!report.sources.empty()) return;
  if (ingest->GetUnmappedPackets() == 0) {
    warnings.push_back("no RTP audio was received");
    return;
  }
  std::string reasons;
  for (const auto& [reason, n] : report.dropped) {
    if (reason.rfind("payload type", 0) != 0) continue;
    reasons += (reasons.empty() ? "" : "; ") + reason + ": " + std::to_string(n);
  }
  warnings.push_back("RTP packets arrived, but none of a payload type with a format (" + reasons +
                     ")");
}

std::string UdpInput::FileNameFor(const StreamId& id, const std::string&) {
  // RtpIngest::StreamIdOf keeps the SSRC in Data1.
  char name[32];
  // Eight hex digits with leading zeros: SSRC 0x1A2B gives "ssrc-00001A2B.wav", which fits the 32
  // bytes with room to spare.
  std::snprintf(name, sizeof name, "ssrc-%08X.wav", static_cast<unsigned>(id.guid.Data1));
  return name;
}

}  // namespace Vantu::Tool
