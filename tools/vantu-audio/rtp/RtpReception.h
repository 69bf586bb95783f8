// What the network did to the RTP packets of one source, and the order in
// which they go on to the depacketiser.
#pragma once

#include <array>
#include <cstdint>
#include <limits>
#include <map>
#include <span>
#include <vector>

namespace Vantu::Tool {

// The counts of one source, as RFC 3550 defines them where it does.
struct ReceptionCounts {
  // Packets that arrived, duplicates and late ones included (A.3).
  uint64_t received = 0;
  // The extended highest sequence number less the first one, plus 1 (A.3).
  uint64_t expected = 0;
  // expected - received (A.3): negative when duplicates outnumber losses.
  int64_t lost = 0;
  // Packets that arrived after one with a higher sequence number (not
  // counting duplicates).
  uint64_t reordered = 0;
  // Packets whose sequence number had already arrived; dropped.
  uint64_t duplicated = 0;
  // Reordered packets that came after their place had been passed on with a
  // gap (later than the reorder delay); dropped, counted in `reordered` too.
  uint64_t late = 0;
  // Sequence numbers passed on as missing: the packets the output lacks.
  uint64_t missing = 0;
  // Jumps of the sequence numbers taken as a restart of the sender (A.1).
  uint64_t restarts = 0;
  // Interarrival jitter (A.8) in units of the RTP clock.
  double jitter = 0;
  uint32_t clockRate = 0;
  // The RTP timestamp of the first packet that went on.
  uint32_t firstTimestamp = 0;

  double JitterMs() const { return clockRate == 0 ? 0 : jitter * 1000.0 / clockRate; }
};

// Counts the RTP packets of one source (one SSRC) and passes them on in
// sequence order: a packet that leaves a gap behind it waits up to the
// reorder delay for the missing ones, which are then given up (the packet
// that goes on says how many are missing before it); a packet whose place
// was already passed (late) and a duplicate are dropped. Sequence numbers
// are extended and checked as RFC 3550 A.1 does (a jump of more than 3000
// ahead or 100 behind is a restart when the next packet follows it, and is
// dropped otherwise). The jitter is RFC 3550 A.8's, over every packet that
// is not a duplicate, in arrival order. One thread at a time.
class RtpReception {
 public:
  struct Packet {
    std::vector<uint8_t> datagram;
    uint16_t sequence = 0;
    uint32_t timestamp = 0;
    int64_t arrivalUs = 0;
    // Packets given up right before this one; nonzero also after a restart.
    uint64_t missingBefore = 0;
  };

  // `reorderUs` 0 passes every packet on at once, gaps included.
  RtpReception(uint32_t clockRate, int64_t reorderUs);

  // Takes the packet (sequence number, RTP timestamp, the datagram it
  // came in) that arrived at `arrivalUs` and appends what may go on now.
  // False when the packet is not taken in at all: the first after a jump of
  // the sequence numbers (counted nowhere, as A.1 has it).
  bool Add(uint16_t sequence, uint32_t timestamp, std::span<const uint8_t> datagram,
           int64_t arrivalUs, std::vector<Packet>& out);
  // Appends what has waited for the reorder delay by `nowUs`.
  void Poll(int64_t nowUs, std::vector<Packet>& out);
  // Appends everything still held, as at the end of a run.
  void Flush(std::vector<Packet>& out);
  // When Poll will next have something to pass on; max() when nothing waits.
  int64_t GetDeadlineUs() const;

  ReceptionCounts GetCounts() const;

  // Packets held at most; a fuller buffer gives up its oldest gap at once.
  static constexpr size_t MaxHeld = 1000;

 private:
  static constexpr int MaxDropout = 3000;
  static constexpr int MaxMisorder = 100;
  static constexpr size_t SeenSlots = 4096;

  void Restart(uint16_t sequence, std::vector<Packet>& out);
  void ReleaseInOrder(std::vector<Packet>& out);
  void GiveUpGap(std::vector<Packet>& out);
  bool WasSeen(int64_t extended) const;
  void MarkSeen(int64_t extended);

  const uint32_t clockRate;
  const int64_t reorderUs;
  bool started = false;
  // A.1's state, per epoch (a restart starts a new one).
  uint16_t maxSequence = 0;
  int64_t cycles = 0;
  int64_t baseExtended = 0;
  uint32_t badSequence = 0x10000;  // none
  // Epochs before the current one, for the cumulative counts.
  uint64_t priorExpected = 0;
  // Sequence numbers of the epoch are offset so that keys grow across
  // restarts.
  int64_t epochOffset = 0;
  bool restartPending = false;
  bool passedOn = false;

  int64_t nextExtended = 0;  // the next one to pass on
  std::map<int64_t, Packet> held;
  std::array<int64_t, SeenSlots> seen;

  bool haveTransit = false;
  double lastTransit = 0;

  ReceptionCounts counts;
};

}  // namespace Vantu::Tool
