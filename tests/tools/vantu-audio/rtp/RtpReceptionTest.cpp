/*
 * Feeds packets with scripted sequence numbers and arrival times into a reception and checks which
 * ones come out, in what order and with what counts. Add, Poll and Flush append the packets they
 * release to a vector the caller owns. Time enters through the arguments, so nothing here waits or
 * depends on a real clock. Two further tests look at the jitter estimate and at the timestamp of
 * the first packet released.
 */
#include "rtp/RtpReception.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

namespace Vantu::Tool {
namespace {

// Arrival times are in microseconds. Rows with times such as 20 and 40 stay far inside a reorder
// delay of 100'000, so there just the order of arrival counts.
struct Arrival {
  uint16_t sequence;
  int64_t arrivalUs;
};

// missingBefore is the number of sequence numbers given up directly before this packet: 12
// released after 10 carries 1, for 11. The comparison operator lets whole vectors be compared.
struct Released {
  uint16_t sequence;
  uint64_t missingBefore;
  bool operator==(const Released&) const = default;
};

struct Case {
  const char* name;
  int64_t reorderUs;
  std::vector<Arrival> arrivals;
  int64_t pollAtUs;  // 0: no poll before the flush
  std::vector<Released> beforeFlush;
  std::vector<Released> afterFlush;
  // The rows fill these by position, with lost last. missing counts numbers given up when a later
  // packet went on, and is not taken back if one of them still arrives.
  uint64_t received, expected, reordered, duplicated, late, missing, restarts;
  // Signed, because it is expected minus received and duplicates count as received: 3 - 4 = -1. It
  // can differ from missing: with 5, 8, 6 and no delay, 6 and 7 are given up (missing 2), then 6
  // comes late, so lost is 4 - 3 = 1.
  int64_t lost;
};

// Each case feeds packets of 20 ms (160 ticks at 8000 Hz) with the given
// sequence numbers and arrival times, polls once, and flushes.
TEST(RtpReceptionTest, CountsAndOrder_AsRfc3550Has_Them) {
  // In the restart row 20000 is dropped and 20001 confirms the jump. 20001 carries a missingBefore
  // of 1, yet missing stays 0, and the 18,000-odd numbers in between are not expected: 100, 101,
  // 20001 and 20002 make 4. In the single-jump row 102 carries on from 101 as if 20000 had not
  // come.
  const Case cases[] = {
      {"in order",
       100'000,
       {{10, 0}, {11, 20}, {12, 40}},
       0,
       {{10, 0}, {11, 0}, {12, 0}},
       {},
       3,
       3,
       0,
       0,
       0,
       0,
       0,
       0},
      {"a swap within the reorder delay goes on in order",
       100'000,
       {{10, 0}, {12, 20}, {11, 25}, {13, 40}},
       0,
       {{10, 0}, {11, 0}, {12, 0}, {13, 0}},
       {},
       4,
       4,
       1,
       0,
       0,
       0,
       0,
       0},
      {"a gap is given up after the reorder delay",
       100'000,
       {{10, 0}, {12, 20'000}},
       120'000,
       {{10, 0}, {12, 1}},
       {},
       2,
       3,
       0,
       0,
       0,
       1,
       0,
       1},
      {"a duplicate is counted as received (A.3) and dropped",
       100'000,
       {{10, 0}, {11, 20}, {11, 30}, {12, 40}},
       0,
       {{10, 0}, {11, 0}, {12, 0}},
       {},
       4,
       3,
       0,
       1,
       0,
       0,
       0,
       -1},
      {"across the 16-bit wrap",
       0,
       {{65534, 0}, {65535, 20}, {0, 40}, {1, 60}},
       0,
       {{65534, 0}, {65535, 0}, {0, 0}, {1, 0}},
       {},
       4,
       4,
       0,
       0,
       0,
       0,
       0,
       0},
      {"a reordered packet across the wrap",
       100'000,
       {{65535, 0}, {1, 20}, {0, 30}},
       0,
       {{65535, 0}, {0, 0}, {1, 0}},
       {},
       3,
       3,
       1,
       0,
       0,
       0,
       0,
       0},
      {"without a reorder delay a gap goes on at once",
       0,
       {{5, 0}, {8, 20}, {6, 30}},
       0,
       {{5, 0}, {8, 2}},
       {},
       3,
       4,
       1,
       0,
       1,
       2,
       0,
       1},
      {"held packets go on at the flush, with their gaps",
       100'000,
       {{1, 0}, {4, 20}, {5, 40}},
       0,
       {{1, 0}},
       {{4, 2}, {5, 0}},
       3,
       5,
       0,
       0,
       0,
       2,
       0,
       2},
      // A.1: one packet far ahead is dropped (not counted); the next one
      // that follows it confirms a restart.
      {"a jump is a restart once the next packet follows it",
       0,
       {{100, 0}, {101, 20}, {20000, 40}, {20001, 60}, {20002, 80}},
       0,
       {{100, 0}, {101, 0}, {20001, 1}, {20002, 0}},
       {},
       4,
       4,
       0,
       0,
       0,
       0,
       1,
       0},
      {"a single jump is dropped",
       0,
       {{100, 0}, {101, 20}, {20000, 40}, {102, 60}},
       0,
       {{100, 0}, {101, 0}, {102, 0}},
       {},
       3,
       3,
       0,
       0,
       0,
       0,
       0,
       0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    RtpReception reception(8000, c.reorderUs);
    std::vector<RtpReception::Packet> out;
    for (const Arrival& a : c.arrivals) {
      const uint8_t byte = static_cast<uint8_t>(a.sequence);
      // The timestamp is derived from the 16-bit number, so it falls from 65535 * 160 to 0 at the
      // wrap. Jitter, which would see that step, is not compared in this table.
      reception.Add(a.sequence, static_cast<uint32_t>(a.sequence) * 160, std::span(&byte, 1),
                    a.arrivalUs, out);
    }
    // In the gap row 12 is held from 20'000 on, so a poll at exactly 120'000 must already release
    // it; the end of the delay is inclusive.
    if (c.pollAtUs > 0) reception.Poll(c.pollAtUs, out);
    std::vector<Released> released;
    for (const auto& p : out) released.push_back({p.sequence, p.missingBefore});
    EXPECT_EQ(released, c.beforeFlush);
    // Cleared so that the second comparison sees just what the flush releases.
    out.clear();
    reception.Flush(out);
    released.clear();
    for (const auto& p : out) released.push_back({p.sequence, p.missingBefore});
    EXPECT_EQ(released, c.afterFlush);
    // Read after the flush, since gaps in front of held packets are counted when those go on: 1,
    // 4, 5 gives 2 missing.
    const ReceptionCounts n = reception.GetCounts();
    EXPECT_EQ(n.received, c.received);
    EXPECT_EQ(n.expected, c.expected);
    EXPECT_EQ(n.lost, c.lost);
    EXPECT_EQ(n.reordered, c.reordered);
    EXPECT_EQ(n.duplicated, c.duplicated);
    EXPECT_EQ(n.late, c.late);
    EXPECT_EQ(n.missing, c.missing);
    EXPECT_EQ(n.restarts, c.restarts);
  }
}

// A.8: J += (|D| - J) / 16, D the change of the transit time in RTP ticks.
// Packets 20 ms apart, on time but for one 16 ms late (D = +128 ticks, then
// -128 for the next, on time again).
TEST(RtpReceptionTest, Jitter_IsRfc3550A8s) {
  RtpReception reception(8000, 0);
  std::vector<RtpReception::Packet> out;
  const uint8_t byte = 0;
  const auto add = [&](uint16_t seq, int64_t arrivalUs) {
    // Timestamps step by 160 ticks, 20 ms at 8000 Hz, so an arrival 20'000 us after the last one
    // leaves the transit time unchanged.
    reception.Add(seq, 1000u + seq * 160u, std::span(&byte, 1), arrivalUs, out);
  };
  add(0, 0);
  add(1, 20'000);
  EXPECT_DOUBLE_EQ(reception.GetCounts().jitter, 0);
  // Due at 40'000. 16 ms are 128 ticks, so J goes from 0 to 128 / 16 = 8.
  add(2, 56'000);  // 16 ms late
  EXPECT_DOUBLE_EQ(reception.GetCounts().jitter, 128.0 / 16);
  // Back on time, so D is -128 and its absolute value counts: 8 + 120 / 16 = 15.5.
  add(3, 60'000);
  EXPECT_DOUBLE_EQ(reception.GetCounts().jitter, 8 + (128.0 - 8) / 16);
  // 8 ticks make a millisecond at 8000 Hz, so 15.5 ticks are 1.9375 ms.
  EXPECT_DOUBLE_EQ(reception.GetCounts().JitterMs(), (8 + (128.0 - 8) / 16) / 8);
}

// The first packet to go on gives the timestamp the source starts at.
TEST(RtpReceptionTest, FirstTimestamp_IsThatOfTheFirstPacketPassedOn) {
  RtpReception reception(8000, 100'000);
  std::vector<RtpReception::Packet> out;
  const uint8_t byte = 0;
  reception.Add(7, 777, std::span(&byte, 1), 0, out);
  reception.Add(8, 937, std::span(&byte, 1), 20'000, out);
  // The second packet must not replace the value. No poll or flush is needed, because the first
  // packet goes on as soon as it is added, even with a reorder delay.
  EXPECT_EQ(reception.GetCounts().firstTimestamp, 777u);
}

}  // namespace
}  // namespace Vantu::Tool
