#include "ingest/RtpIngest.h"

#include "rtp/RtpPayloadMap.h"

#include <Vantu/AudioFormat.h>
#include <Vantu/Result.h>
#include <Vantu/Watermarker.h>

#include <gtest/gtest.h>

#include <random>
#include <vector>

namespace Vantu::Tool {
namespace {

std::vector<uint8_t> Packet(uint8_t payloadType, uint32_t timestamp, uint32_t ssrc,
                            std::vector<uint8_t> payload, uint16_t sequence = 1,
                            bool marker = false) {
  std::vector<uint8_t> p = {0x80, static_cast<uint8_t>((marker ? 0x80 : 0) | payloadType),
                            static_cast<uint8_t>(sequence >> 8), static_cast<uint8_t>(sequence)};
  for (uint32_t v : {timestamp, ssrc}) {
    for (int shift = 24; shift >= 0; shift -= 8) p.push_back(static_cast<uint8_t>(v >> shift));
  }
  p.insert(p.end(), payload.begin(), payload.end());
  return p;
}

// Record fields by value: the packed fields cannot be bound to references.
int64_t TimestampOf(const Stream* r) { return r->timestamp; }
uint32_t DataSizeOf(const Stream* r) { return r->dataSize; }
uint32_t SsrcOf(const Stream* r) { return r->streamId.guid.Data1; }

// Takes every record the ingest pushes, or refuses them all with `refusal`.
// Packets go on at once (no reordering) and are placed by arrival (no wait
// for sender reports), as the rtp command's --pt mappings describe them.
class RtpIngestTest : public ::testing::Test {
 protected:
  RtpIngest& Make(size_t maxSources = 8) {
    RtpPayloadMap map;
    std::string error;
    EXPECT_TRUE(map.Add("96=opus", error));
    EXPECT_TRUE(map.Add("98=aac:16000", error));
    RtpIngest::Options options;
    options.maxSources = maxSources;
    ingest = std::make_unique<RtpIngest>(
        [map](size_t, uint8_t payloadType, std::string& why) {
          const CodecChoice* codecChoice = map.Find(payloadType);
          if (codecChoice == nullptr) {
            why = "payload type " + std::to_string(payloadType) + " not mapped";
            return std::string();
          }
          return MakeRtpSdp(payloadType, *codecChoice);
        },
        stats, options,
        [this](RecordPtr& record) {
          if (refusal != ResultOk) return refusal;
          records.push_back(std::move(record));
          return ResultOk;
        });
    return *ingest;
  }

  uint64_t Received() const {
    RunReport report = stats.Snapshot();
    ingest->FillReport(report);
    uint64_t n = 0;
    for (const SourceCounts& c : report.sources) n += c.network.received;
    return n;
  }

  uint64_t Dropped(const std::string& reason) const {
    const RunReport report = stats.Snapshot();
    const auto found = report.dropped.find(reason);
    return found == report.dropped.end() ? 0 : found->second;
  }

  RunStats stats;
  std::unique_ptr<RtpIngest> ingest;
  std::vector<RecordPtr> records;
  int refusal = ResultOk;
};

TEST_F(RtpIngestTest, Packets_BecomeStampedRecordsOfTheirSsrc) {
  RtpIngest& in = Make();
  in.HandleDatagram(Packet(0, 8000, 0x11223344, {1, 2, 3}, 7), 500);
  in.HandleDatagram(Packet(0, 8160, 0x11223344, {4, 5}, 8), 21'000);
  in.HandleDatagram(Packet(96, 48000, 0x55667788, {9}, 1), 30'000);
  ASSERT_EQ(records.size(), 3u);
  EXPECT_EQ(in.GetSourceCount(), 2u);

  const Watermarker watermarker;
  const int64_t expectedTimes[] = {500, 500 + 20'000, 30'000};
  const uint32_t expectedSsrc[] = {0x11223344, 0x11223344, 0x55667788};
  const uint16_t expectedCodec[] = {AudioCodecPcmu, AudioCodecPcmu, AudioCodecOpus};
  const std::vector<uint8_t> expectedPayload[] = {{1, 2, 3}, {4, 5}, {9}};
  for (size_t i = 0; i < records.size(); ++i) {
    SCOPED_TRACE(i);
    const Stream* r = records[i].get();
    EXPECT_EQ(r->magic, StreamMagic);
    EXPECT_EQ(r->mediaType, MediaTypeAudio);
    EXPECT_NE(r->encoded, 0);
    EXPECT_EQ(TimestampOf(r), expectedTimes[i]);
    EXPECT_TRUE(r->streamId == RtpIngest::StreamIdOf(expectedSsrc[i]));
    EXPECT_EQ(SsrcOf(r), expectedSsrc[i]);
    AudioFormat format{};
    ASSERT_EQ(GetAudioFormat(&r->desc, format), 1);
    const uint16_t codec = format.codec;
    EXPECT_EQ(codec, expectedCodec[i]);
    EXPECT_EQ(std::vector<uint8_t>(StreamPayload(r), StreamPayload(r) + r->dataSize),
              expectedPayload[i]);
    EXPECT_EQ(watermarker.IsDamaged(r), 0);
  }
  RunReport report = stats.Snapshot();
  in.FillReport(report);
  ASSERT_EQ(report.sources.size(), 2u);
  EXPECT_EQ(report.sources[0].name, "ssrc 0x11223344");
  EXPECT_EQ(report.sources[0].accepted, 2u);
  EXPECT_EQ(report.sources[0].network.received, 2u);
  EXPECT_EQ(report.sources[0].clock, "arrival time (no RTCP sender report before its first frame)");
  EXPECT_EQ(report.sources[1].codec, "opus");
}

TEST_F(RtpIngestTest, AacPacket_BecomesOneRecordPerAccessUnit) {
  RtpIngest& in = Make();
  // Two AUs of 2 and 1 bytes; at 16 kHz the second is 64 ms after the first.
  in.HandleDatagram(Packet(98, 0, 7, {0x00, 0x20, 0x00, 0x10, 0x00, 0x08, 0xA1, 0xA2, 0xB1}), 0);
  ASSERT_EQ(records.size(), 2u);
  EXPECT_EQ(TimestampOf(records[0].get()), 0);
  EXPECT_EQ(TimestampOf(records[1].get()), 64'000);
  EXPECT_EQ(DataSizeOf(records[0].get()), 2u);
  EXPECT_EQ(StreamPayload(records[1].get())[0], 0xB1);
}

// An access unit fragmented over packets (AU-size larger than the packet)
// is put together by the depacketiser and becomes one record.
TEST_F(RtpIngestTest, AacFragments_BecomeOneRecord) {
  RtpIngest& in = Make();
  // AU of 5 bytes: 3 in the first packet, 2 in the second (marker: last).
  in.HandleDatagram(Packet(98, 0, 7, {0x00, 0x10, 0x00, 0x28, 1, 2, 3}, 1), 0);
  EXPECT_TRUE(records.empty());
  in.HandleDatagram(Packet(98, 0, 7, {0x00, 0x10, 0x00, 0x28, 4, 5}, 2, true), 100);
  ASSERT_EQ(records.size(), 1u);
  const Stream* r = records[0].get();
  EXPECT_EQ(std::vector<uint8_t>(StreamPayload(r), StreamPayload(r) + r->dataSize),
            (std::vector<uint8_t>{1, 2, 3, 4, 5}));
}

// Lost packets: the record after them says so (HasGapBefore), the others
// do not; a duplicate and a late packet make no record.
TEST_F(RtpIngestTest, RecordAfterLostPackets_IsMarkedAsFollowingAGap) {
  RtpIngest& in = Make();
  const uint16_t sequences[] = {10, 11, 14, 14, 12, 15};
  for (uint16_t seq : sequences) {
    in.HandleDatagram(Packet(0, uint32_t{seq} * 160, 3, {1, 2}, seq), int64_t{seq} * 20'000);
  }
  ASSERT_EQ(records.size(), 4u);  // 10, 11, 14, 15
  const bool gaps[] = {false, false, true, false};
  for (size_t i = 0; i < records.size(); ++i) {
    EXPECT_EQ(HasGapBefore(records[i].get()), gaps[i]) << i;
  }
  RunReport report = stats.Snapshot();
  in.FillReport(report);
  const ReceptionCounts& n = report.sources.at(0).network;
  EXPECT_EQ(n.received, 6u);
  EXPECT_EQ(n.duplicated, 1u);
  EXPECT_EQ(n.late, 1u);  // 12, after 14 went on without it
  EXPECT_EQ(n.lost, 0);   // 6 expected (10 to 15), 6 received with the duplicate
}

TEST_F(RtpIngestTest, UnusablePackets_AreDroppedAndCountedByReason) {
  RtpIngest& in = Make(2);
  in.HandleDatagram(Packet(0, 0, 1, {1}), 0);
  in.HandleDatagram(Packet(98, 0, 3, {0x00, 0x10, 0x00, 0x08, 1}), 0);
  const struct {
    std::vector<uint8_t> datagram;
    const char* reason;
  } cases[] = {
      {{0x80, 0x00, 0x00}, "malformed: shorter than the RTP header"},
      {Packet(97, 0, 9, {1}, 2), "payload type 97 not mapped"},
      {Packet(8, 160, 1, {1}, 3), "format change within a source"},
      {Packet(0, 160, 1, {}, 4), "empty payload"},
      // A receiver report: only sender reports are of use.
      {Packet(73, 0, 1, {0, 0, 0, 0}, 1, true), "RTCP without a sender report"},
      {Packet(0, 0, 4, {1}, 5), "more sources than --max-sources"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.reason);
    const uint64_t before = Dropped(c.reason);
    const size_t recordsBefore = records.size();
    in.HandleDatagram(c.datagram, 1000);
    EXPECT_EQ(Dropped(c.reason), before + 1);
    EXPECT_EQ(records.size(), recordsBefore);
  }
  std::vector<uint8_t> badVersion = Packet(0, 0, 1, {1}, 6);
  badVersion[0] = 0x40;
  in.HandleDatagram(badVersion, 0);
  EXPECT_EQ(Dropped("malformed: not RTP version 2"), 1u);
  // SSRC 4 was one too many for the limit of 2: SSRC 1 and SSRC 3; SSRC 9
  // never became a source.
  EXPECT_EQ(in.GetSourceCount(), 2u);
  EXPECT_EQ(in.GetUnmappedPackets(), 1u);
}

// A refused push leaves the record with the ingest, which releases it; the
// refusal is counted for its source (AddressSanitizer checks the release).
TEST_F(RtpIngestTest, RefusedPush_IsCountedByResult) {
  RtpIngest& in = Make();
  refusal = ResultNotStarted;
  in.HandleDatagram(Packet(0, 0, 1, {1, 2}, 1), 0);
  in.HandleDatagram(Packet(0, 160, 1, {1, 2}, 2), 20'000);
  const RunReport report = stats.Snapshot();
  ASSERT_EQ(report.sources.size(), 1u);
  EXPECT_EQ(report.sources[0].pushed, 2u);
  EXPECT_EQ(report.sources[0].accepted, 0u);
  EXPECT_EQ(report.sources[0].refused.at(ResultNotStarted), 2u);
}

// Random datagrams of the mapped types, AAC's AU headers included: each one
// is either taken in by its source (counted as received) or dropped with a
// reason, never both and never neither; AddressSanitizer checks the reads of
// the parser and of libavformat's depacketisers.
TEST_F(RtpIngestTest, RandomDatagrams_EachAreReceivedOrDroppedOnce) {
  RtpIngest& in = Make(64);
  std::mt19937 random(77);
  std::uniform_int_distribution<int> byteOf(0, 255);
  std::uniform_int_distribution<int> lengthOf(0, 40);
  const uint8_t types[] = {0, 8, 96, 98, 97};
  uint64_t dropsBefore = 0;
  uint16_t nextSequence[16] = {};
  for (int i = 0; i < 5000; ++i) {
    std::vector<uint8_t> payload(static_cast<size_t>(lengthOf(random)));
    for (uint8_t& b : payload) b = static_cast<uint8_t>(byteOf(random));
    const uint8_t type = types[static_cast<size_t>(byteOf(random)) % 5];
    // Sequence numbers mostly in order per SSRC, now and then anywhere.
    const auto ssrc = static_cast<uint32_t>(i % 16);
    const uint16_t sequence = i % 10 == 0
                                  ? static_cast<uint16_t>(byteOf(random) << 8 | byteOf(random))
                                  : nextSequence[ssrc]++;
    std::vector<uint8_t> datagram =
        Packet(type, static_cast<uint32_t>(byteOf(random)) << 8, ssrc, payload, sequence);
    // Now and then a random first byte: other versions, CSRCs, extensions, padding.
    if (i % 3 == 0) datagram[0] = static_cast<uint8_t>(byteOf(random));
    const uint64_t receivedBefore = Received();
    in.HandleDatagram(datagram, i * 1000);
    uint64_t drops = 0;
    for (const auto& [reason, n] : stats.Snapshot().dropped) drops += n;
    const uint64_t received = Received() - receivedBefore;
    const uint64_t dropped = drops - dropsBefore;
    // Received, or dropped, or (an empty payload) received and then dropped
    // on its way on.
    ASSERT_LE(received, 1u) << i;
    ASSERT_LE(dropped, 1u) << i;
    ASSERT_GE(received + dropped, 1u) << i;
    dropsBefore = drops;
  }
  for (const RecordPtr& r : records) ASSERT_GT(DataSizeOf(r.get()), 0u);
  // Both outcomes occur often enough for the check above to mean something.
  EXPECT_GT(records.size(), 200u);
  EXPECT_GT(dropsBefore, 2000u);
}

}  // namespace
}  // namespace Vantu::Tool
