// Arbitrary datagrams through the host tool's RTP parser and record builder,
// and the records it makes through the push gate.
//
// The input is a run of at most MaxDatagrams datagrams, each a 16-bit
// little-endian length, one byte of milliseconds since the previous
// datagram arrived, and the datagram's bytes (the last one cut to what is
// left). Each datagram lies in a heap block of exactly its size.
//
// Checked: what the parser returns lies inside the datagram and follows
// the header's own counts; every record that RtpIngest
// builds is an encoded audio record of its source that passes the
// watermark, so the stream manager takes every one; the records pushed come
// out again, all of them (libavformat depacketises, so a record may come
// from several datagrams). Every third push is answered with a refusal, so
// that the tool's path for a record it keeps is taken too.
#include "FuzzSupport.h"

#include "host/Record.h"
#include "host/Statistics.h"
#include "ingest/RtpIngest.h"
#include "rtp/RtpPacket.h"
#include "rtp/RtpPayloadMap.h"

#include <Vantu/Result.h>
#include <Vantu/StreamMgr.h>
#include <Vantu/Watermarker.h>

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <span>
#include <string>
#include <vector>

namespace {

using namespace VantuFuzz;
using Vantu::Tool::RtpError;

constexpr size_t MaxDatagrams = 64;
constexpr size_t MaxSources = 4;

// The static types, and dynamic ones for every other format the tool
// receives (the seeds send with these numbers).
const Vantu::Tool::RtpPayloadMap& PayloadTypes() {
  static const Vantu::Tool::RtpPayloadMap map = [] {
    Vantu::Tool::RtpPayloadMap m;
    for (const char* mapping :
         {"96=opus", "97=aac:16000", "98=g726-32", "99=l16:8000", "100=aac:48000:2", "101=g726-16",
          "102=opus:2", "103=l16:44100:2", "104=g726-24", "105=g726-40", "106=l16:16000"}) {
      std::string error;
      FUZZ_CHECK(m.Add(mapping, error));
    }
    return m;
  }();
  return map;
}

bool Inside(std::span<const uint8_t> part, std::span<const uint8_t> whole) {
  if (part.empty()) return true;
  return part.data() >= whole.data() && part.data() + part.size() <= whole.data() + whole.size();
}

// The parser on its own, against the header's counts.
void CheckParser(std::span<const uint8_t> datagram) {
  Vantu::Tool::RtpPacket packet;
  const RtpError error = Vantu::Tool::ParseRtpPacket(datagram, packet);
  if (datagram.size() < 12) {
    FUZZ_CHECK(error == RtpError::TooShort);
    return;
  }
  if ((datagram[0] >> 6) != 2) {
    FUZZ_CHECK(error == RtpError::BadVersion);
    return;
  }
  if (error != RtpError::None) return;
  FUZZ_CHECK(Inside(packet.payload, datagram) && Inside(packet.extension, datagram));
  FUZZ_CHECK(packet.csrcCount == (datagram[0] & 0x0F));
  FUZZ_CHECK(packet.payloadType == (datagram[1] & 0x7F));
  size_t headers = 12 + 4 * size_t{packet.csrcCount};
  if (packet.hasExtension) headers += 4 + packet.extension.size();
  size_t padding = 0;
  if (packet.padding) padding = datagram.back();
  FUZZ_CHECK(headers + packet.payload.size() + padding == datagram.size());
  if (!packet.payload.empty()) FUZZ_CHECK(packet.payload.data() == datagram.data() + headers);
}

// Takes the records that RtpIngest builds into a stream manager.
class RecordSink {
 public:
  RecordSink() { FUZZ_CHECK(Vantu::CreateAudioStreamMgr(mgr) == Vantu::ResultOk); }
  ~RecordSink() { delete mgr; }
  RecordSink(const RecordSink&) = delete;
  RecordSink& operator=(const RecordSink&) = delete;

  int Push(Vantu::Tool::RecordPtr& record) {
    const Vantu::Stream* r = record.get();
    FUZZ_CHECK(r != nullptr);
    FUZZ_CHECK(r->magic == Vantu::StreamMagic && r->mediaType == Vantu::MediaTypeAudio);
    FUZZ_CHECK(r->encoded != 0 && r->dataSize > 0);
    FUZZ_CHECK(checker.IsDamaged(r) == 0);
    ++attempts;
    if (attempts % 3 == 0) return Vantu::ResultFailed;  // the tool keeps it
    Vantu::Tool::SetPushTime(record.get(), Vantu::Tool::SteadyNowNs());
    const int result = mgr->PushStream(record.get());
    FUZZ_CHECK(result == Vantu::ResultOk);
    static_cast<void>(record.release());
    ++accepted;
    return result;
  }

  // Pops everything: exactly the records taken in.
  void Drain() {
    uint64_t popped = 0;
    while (Vantu::Stream* r = mgr->PopStream()) {
      Vantu::Tool::RecordDeleter()(r);
      ++popped;
    }
    FUZZ_CHECK(popped == accepted);
  }

 private:
  Vantu::StreamMgr* mgr = nullptr;
  const Vantu::Watermarker checker;
  uint64_t attempts = 0;
  uint64_t accepted = 0;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  ByteReader in(data, size);
  Vantu::Tool::RunStats stats;
  RecordSink sink;
  Vantu::Tool::RtpIngest::Options options;
  options.session = 1;
  options.maxSources = MaxSources;
  Vantu::Tool::RtpIngest ingest(
      [](size_t, uint8_t payloadType, std::string& why) {
        const Vantu::Tool::CodecChoice* codec = PayloadTypes().Find(payloadType);
        if (codec == nullptr) {
          why = "not mapped";
          return std::string();
        }
        return Vantu::Tool::MakeRtpSdp(payloadType, *codec);
      },
      stats, options, [&sink](Vantu::Tool::RecordPtr& record) { return sink.Push(record); });

  int64_t arrivalUs = 0;
  for (size_t n = 0; n < MaxDatagrams && !in.AtEnd(); ++n) {
    const uint16_t length = in.U16();
    arrivalUs += int64_t{in.U8()} * 1000;
    size_t taken = 0;
    const uint8_t* bytes = in.Take(length, taken);
    const std::unique_ptr<uint8_t[]> datagram(new uint8_t[taken]);
    if (taken > 0) std::memcpy(datagram.get(), bytes, taken);
    const std::span<const uint8_t> view(datagram.get(), taken);
    CheckParser(view);
    ingest.HandleDatagram(view, arrivalUs);
  }
  ingest.Flush();
  FUZZ_CHECK(ingest.GetSourceCount() <= MaxSources);
  sink.Drain();
  return 0;
}
