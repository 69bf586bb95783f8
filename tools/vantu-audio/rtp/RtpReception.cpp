/*
 * Add extends each 16-bit sequence number to a 64-bit key, updates the counts and files new
 * packets in a map sorted by key. ReleaseInOrder passes packets on while the lowest key equals
 * nextExtended; GiveUpGap moves nextExtended over a hole when the buffer is too full, the delay is
 * zero, a deadline has passed or everything is flushed. Add does not look at deadlines, so Poll
 * has to be called as time passes.
 */
#include "rtp/RtpReception.h"

#include <algorithm>
#include <cmath>

namespace Vantu::Tool {

RtpReception::RtpReception(uint32_t rate, int64_t reorder)
    : clockRate(rate == 0 ? 8000 : rate), reorderUs(std::max<int64_t>(reorder, 0)) {
  // Zero would not do as the empty mark: it is a valid key, and a first packet with sequence
  // number 0 would count as a duplicate.
  seen.fill(std::numeric_limits<int64_t>::min());
  counts.clockRate = clockRate;
}

bool RtpReception::WasSeen(int64_t extended) const {
  // Keys can be negative: 65530 arriving after a first packet 5 gets key -6, which the second
  // modulo maps to slot 4090.
  const auto slot = static_cast<size_t>(((extended % int64_t{SeenSlots}) + SeenSlots) % SeenSlots);
  return seen[slot] == extended;
}

void RtpReception::MarkSeen(int64_t extended) {
  const auto slot = static_cast<size_t>(((extended % int64_t{SeenSlots}) + SeenSlots) % SeenSlots);
  seen[slot] = extended;
}

void RtpReception::Restart(uint16_t sequence, std::vector<Packet>& out) {
  Flush(out);
  const int64_t highest = epochOffset + cycles + maxSequence;
  priorExpected += static_cast<uint64_t>(highest - baseExtended + 1);
  // With highest 500 and a restart at 20000 the offset becomes -19499, so the new packet gets key
  // 501, right after the old epoch.
  epochOffset = highest + 1 - sequence;
  cycles = 0;
  maxSequence = sequence;
  baseExtended = highest + 1;
  nextExtended = baseExtended;
  badSequence = 0x10000;
  restartPending = true;
  ++counts.restarts;
}

bool RtpReception::Add(uint16_t sequence, uint32_t timestamp, std::span<const uint8_t> datagram,
                       int64_t arrivalUs, std::vector<Packet>& out) {
  if (!started) {
    started = true;
    maxSequence = sequence;
    baseExtended = sequence;
    nextExtended = sequence;
  } else {
    const auto ahead = static_cast<uint16_t>(sequence - maxSequence);
    if (ahead < MaxDropout) {
      // A smaller number that is still ahead has wrapped: from 65534 to 2 is 4 ahead, so a cycle
      // is added.
      if (sequence < maxSequence) cycles += 0x10000;
      maxSequence = sequence;
    } else if (ahead <= 0x10000 - MaxMisorder) {
      if (sequence != badSequence) {
        // A jump: taken as a restart only when the next packet follows it.
        badSequence = static_cast<uint16_t>(sequence + 1);
        return false;
      }
      Restart(sequence, out);
    }
    // Otherwise at most MaxMisorder behind: a duplicate or a reordered one.
  }
  const int64_t highest = epochOffset + cycles + maxSequence;
  const int64_t extended = highest + static_cast<int16_t>(sequence - maxSequence);
  ++counts.received;
  if (WasSeen(extended)) {
    ++counts.duplicated;
    return true;
  }
  MarkSeen(extended);
  if (extended < highest) ++counts.reordered;

  // A.8: the difference of the transit times of this and the previous packet,
  // in RTP clock units; the timestamps' difference is taken modulo 2^32.
  const double arrival = static_cast<double>(arrivalUs) * clockRate / 1e6;
  const double transit = arrival - static_cast<double>(timestamp);
  if (haveTransit) {
    // A wrap from 4294967200 to 64 with 160 ticks between arrivals gives d = 2^32, which the
    // remainder turns into 0.
    double d = transit - lastTransit;
    // Unwrap the 32-bit timestamp's share of the difference.
    d = std::remainder(d, 4294967296.0);
    counts.jitter += (std::fabs(d) - counts.jitter) / 16.0;
  }
  haveTransit = true;
  lastTransit = transit;

  // A late packet must not enter the map: its key would stay below nextExtended, and the gap
  // computed from it would be negative.
  if (extended < nextExtended) {
    ++counts.late;
    return true;
  }
  Packet packet;
  packet.datagram.assign(datagram.begin(), datagram.end());
  packet.sequence = sequence;
  packet.timestamp = timestamp;
  packet.arrivalUs = arrivalUs;
  held.emplace(extended, std::move(packet));
  ReleaseInOrder(out);
  while (held.size() > MaxHeld || (reorderUs == 0 && !held.empty())) GiveUpGap(out);
  return true;
}

void RtpReception::ReleaseInOrder(std::vector<Packet>& out) {
  while (!held.empty() && held.begin()->first == nextExtended) {
    Packet& packet = held.begin()->second;
    if (!passedOn) {
      passedOn = true;
      counts.firstTimestamp = packet.timestamp;
    }
    if (restartPending) {
      // Keys run on across a restart, so without this the receiver of the packets would see no
      // break.
      packet.missingBefore = std::max<uint64_t>(packet.missingBefore, 1);
      restartPending = false;
    }
    out.push_back(std::move(packet));
    held.erase(held.begin());
    ++nextExtended;
  }
}

void RtpReception::GiveUpGap(std::vector<Packet>& out) {
  if (held.empty()) return;
  const auto head = held.begin();
  // If 10 is next and the lowest held key is 13, three are missing and 13 goes on.
  const auto missing = static_cast<uint64_t>(head->first - nextExtended);
  head->second.missingBefore = missing;
  counts.missing += missing;
  nextExtended = head->first;
  ReleaseInOrder(out);
}

int64_t RtpReception::GetDeadlineUs() const {
  if (held.empty()) return std::numeric_limits<int64_t>::max();
  int64_t first = std::numeric_limits<int64_t>::max();
  // The map is sorted by sequence, not arrival, so the packet that has waited longest can be
  // anywhere in it.
  for (const auto& [extended, packet] : held) first = std::min(first, packet.arrivalUs);
  return first + reorderUs;
}

void RtpReception::Poll(int64_t nowUs, std::vector<Packet>& out) {
  while (!held.empty() && GetDeadlineUs() <= nowUs) GiveUpGap(out);
}

void RtpReception::Flush(std::vector<Packet>& out) {
  while (!held.empty()) GiveUpGap(out);
}

ReceptionCounts RtpReception::GetCounts() const {
  ReceptionCounts c = counts;
  if (started) {
    const int64_t highest = epochOffset + cycles + maxSequence;
    c.expected = priorExpected + static_cast<uint64_t>(highest - baseExtended + 1);
  }
  c.lost = static_cast<int64_t>(c.expected) - static_cast<int64_t>(c.received);
  return c;
}

}  // namespace Vantu::Tool
