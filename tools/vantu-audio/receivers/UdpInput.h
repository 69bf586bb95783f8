// The receiving input of the rtp and sdp commands: UDP sockets.
#pragma once

#include "ingest/RtpIngest.h"
#include "network/UdpSocket.h"
#include "receivers/Receiver.h"

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>
#include <thread>
#include <vector>

namespace Vantu::Tool {

// Receives datagrams on UDP sockets, a thread per socket, into an RtpIngest.
// The rtp and sdp commands differ only in the sockets and the SDP of a
// payload type.
class UdpInput final : public ReceiverInput {
 public:
  struct Port {
    std::string address;
    uint16_t port = 0;
    size_t stream = 0;      // handed to RtpIngest::HandleDatagram as the port number
    bool rtcpOnly = false;  // listened to for sender reports; not announced as a port
    bool optional = false;  // a port that may be taken (RTCP beside an RTP port)
  };

  UdpInput(std::vector<Port> ports, RtpIngest::SdpFor sdpFor);
  ~UdpInput() override;

  bool Start(const ReceiverContext& context, std::string& error) override;
  void Poll(int64_t nowUs) override;
  std::string GetFailure() override;
  void Stop() override;
  void Flush() override;
  size_t GetSourceCount() override;
  void FillReport(RunReport& report, std::vector<std::string>& warnings,
                  std::vector<std::string>& failures) override;
  std::string FileNameFor(const StreamId& id, const std::string& sourceName) override;

 private:
  // Binds a socket to each port; false, with the message, when a port that
  // is not optional cannot be had.
  bool Bind(std::string& error);
  // A receiving thread: the datagrams of `socket` into the ingest, as port
  // number `stream`, until Stop.
  void Receive(const UdpSocket& socket, size_t stream);

  std::vector<Port> ports;
  const RtpIngest::SdpFor sdpFor;
  std::vector<UdpSocket> sockets;
  std::vector<size_t> socketStreams;
  std::vector<bool> socketRtcpOnly;
  std::unique_ptr<RtpIngest> ingest;
  const ReceiverContext* context = nullptr;
  std::atomic<bool> stopping{false};
  std::atomic<bool> socketFailed{false};
  std::vector<std::thread> receivers;
  std::vector<std::string> notes;
};

}  // namespace Vantu::Tool
