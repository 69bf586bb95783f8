// Records laid out from arbitrary bytes, pushed through the audio stream
// manager's watermark gate and popped again.
//
// The input is a run of records, at most MaxRecords. Each takes 109 header
// bytes (zero-filled where the input ends first). Its payload and extension
// area take the bytes behind the header: the sizes that the header declares
// are cut to the bytes that are left, written back into the header, and the
// next record starts behind them. Each record is then copied into a heap
// block of exactly its size, as a host allocates it, so that any read
// outside the record is an AddressSanitizer report.
//
// Byte 5 of a header, which the library never reads, steers the harness:
//   bit 0  stamp the record with its watermark before the push (when the
//          stamp refuses the record, it is pushed as it is);
//   bit 1  after stamping, change one protected byte, so that the record
//          must be refused;
//   bit 2  pop one record after the push.
//
// Checked for every record: the push result and Watermarker::IsDamaged
// against the gate's rules, worked out here from the bytes (the CRC-32C
// included); and that every record taken in comes out exactly once, as the
// very pointer pushed, in delivery order: first in, first out within a
// source, and across sources the source whose oldest record has the
// earliest timestamp (signed), ties to the smaller StreamId.
#include "FuzzSupport.h"

#include <Vantu/Result.h>
#include <Vantu/StreamMgr.h>
#include <Vantu/Watermarker.h>

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <deque>
#include <map>
#include <memory>
#include <vector>

namespace {

using namespace VantuFuzz;

constexpr size_t MaxRecords = 64;
constexpr uint8_t StampBit = 0x01;
constexpr uint8_t DamageBit = 0x02;
constexpr uint8_t PopBit = 0x04;

// A source: the 17 bytes of the StreamId at record offset 57.
using SourceKey = std::array<uint8_t, 17>;

SourceKey SourceOf(const Vantu::Stream* record) {
  SourceKey key;
  std::memcpy(key.data(), reinterpret_cast<const uint8_t*>(record) + 57, key.size());
  return key;
}

int64_t TimestampOf(const Vantu::Stream* record) {
  int64_t t = 0;
  std::memcpy(&t, reinterpret_cast<const uint8_t*>(record) + 74, sizeof t);
  return t;
}

// The StreamId order: Data1, Data2, Data3 as little-endian numbers, then
// the bytes of Data4 and the index, all unsigned.
bool SourceLess(const SourceKey& a, const SourceKey& b) {
  const uint32_t a1 = LoadLe32(&a[0]), b1 = LoadLe32(&b[0]);
  if (a1 != b1) return a1 < b1;
  const uint16_t a2 = LoadLe16(&a[4]), b2 = LoadLe16(&b[4]);
  if (a2 != b2) return a2 < b2;
  const uint16_t a3 = LoadLe16(&a[6]), b3 = LoadLe16(&b[6]);
  if (a3 != b3) return a3 < b3;
  for (size_t i = 8; i < a.size(); ++i) {
    if (a[i] != b[i]) return a[i] < b[i];
  }
  return false;
}

// The queues as the delivery rules describe them.
class DeliveryModel {
 public:
  void Push(const Vantu::Stream* record) { queues[SourceOf(record)].push_back(record); }

  // The record that must come out next, or null.
  const Vantu::Stream* Next() const {
    const Vantu::Stream* best = nullptr;
    SourceKey bestKey{};
    for (const auto& [key, queue] : queues) {
      const Vantu::Stream* front = queue.front();
      if (best == nullptr || TimestampOf(front) < TimestampOf(best) ||
          (TimestampOf(front) == TimestampOf(best) && SourceLess(key, bestKey))) {
        best = front;
        bestKey = key;
      }
    }
    return best;
  }

  void Pop(const Vantu::Stream* record) {
    auto it = queues.find(SourceOf(record));
    it->second.pop_front();
    if (it->second.empty()) queues.erase(it);
  }

  size_t Count() const {
    size_t n = 0;
    for (const auto& entry : queues) n += entry.second.size();
    return n;
  }

 private:
  // Keyed by bytes: the map's own order does not matter here.
  std::map<SourceKey, std::deque<const Vantu::Stream*>> queues;
};

// The manager lives for the whole run, as a client's does across many
// records; every input leaves it empty.
Vantu::StreamMgr& Manager() {
  static Vantu::StreamMgr* const mgr = [] {
    Vantu::StreamMgr* made = nullptr;
    FUZZ_CHECK(Vantu::CreateAudioStreamMgr(made) == Vantu::ResultOk && made != nullptr);
    return made;
  }();
  return *mgr;
}

// Lays out the next record of the input; false at the end of the input.
bool NextRecord(ByteReader& in, std::vector<uint8_t>& bytes) {
  if (in.AtEnd()) return false;
  bytes.assign(Vantu::StreamHeaderSize, 0);
  size_t taken = 0;
  const uint8_t* header = in.Take(Vantu::StreamHeaderSize, taken);
  std::memcpy(bytes.data(), header, taken);
  const uint32_t dataSize =
      static_cast<uint32_t>(std::min<uint64_t>(LoadLe32(&bytes[82]), in.Left()));
  const uint8_t* payload = in.Take(dataSize, taken);
  bytes.insert(bytes.end(), payload, payload + taken);
  const uint32_t extSize =
      static_cast<uint32_t>(std::min<uint64_t>(LoadLe32(&bytes[86]), in.Left()));
  const uint8_t* ext = in.Take(extSize, taken);
  bytes.insert(bytes.end(), ext, ext + taken);
  std::memcpy(&bytes[82], &dataSize, sizeof dataSize);
  std::memcpy(&bytes[86], &extSize, sizeof extSize);
  return true;
}

// Stamps `bytes` in a block with room for the entry; keeps them as they
// were when the stamp refuses the record.
void Stamp(std::vector<uint8_t>& bytes) {
  std::vector<uint8_t> block(bytes);
  block.resize(bytes.size() + Vantu::WatermarkExtSize);
  auto* record = reinterpret_cast<Vantu::Stream*>(block.data());
  if (Vantu::StampWatermark(record, block.size()) != Vantu::ResultOk) {
    FUZZ_CHECK(std::memcmp(block.data(), bytes.data(), bytes.size()) == 0);
    return;
  }
  block.resize(Vantu::StreamTotalSize(record));
  bytes.swap(block);
  // A stamped record is one the checker passes.
  const uint8_t* entry = nullptr;
  uint64_t room = 0;
  FUZZ_CHECK(FindWatermarkEntry(bytes.data(), entry, room) == WatermarkEntry::Found);
  FUZZ_CHECK(IsWatermarkValid(bytes.data(), entry, room));
}

// Changes one protected byte: the first payload byte, else the timestamp.
void Damage(std::vector<uint8_t>& bytes) {
  const uint32_t dataSize = LoadLe32(&bytes[82]);
  bytes[dataSize > 0 ? Vantu::StreamHeaderSize : 74] ^= 0x01;
}

void PopAndCheck(Vantu::StreamMgr& mgr, DeliveryModel& model) {
  const Vantu::Stream* expected = model.Next();
  Vantu::Stream* popped = mgr.PopStream();
  FUZZ_CHECK(popped == expected);
  if (popped == nullptr) return;
  model.Pop(popped);
  RecordPtr owned(popped);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  Vantu::StreamMgr& mgr = Manager();
  const Vantu::Watermarker checker;
  DeliveryModel model;
  ByteReader in(data, size);
  std::vector<uint8_t> bytes;

  for (size_t n = 0; n < MaxRecords && NextRecord(in, bytes); ++n) {
    const uint8_t control = bytes[5];
    if (control & StampBit) {
      Stamp(bytes);
      if (control & DamageBit) Damage(bytes);
    }

    RecordPtr record = CopyRecord(bytes.data(), bytes.size());
    const uint8_t* const copy = reinterpret_cast<const uint8_t*>(record.get());
    const uint8_t* entry = nullptr;
    uint64_t room = 0;
    const WatermarkEntry found = FindWatermarkEntry(copy, entry, room);
    const bool valid = found == WatermarkEntry::Found && IsWatermarkValid(copy, entry, room);

    // The checker on its own: passes exactly the records with a valid entry.
    FUZZ_CHECK((checker.IsDamaged(record.get()) == 0) == valid);

    int expected = Vantu::ResultOk;
    if (copy[1] != Vantu::MediaTypeAudio) {
      expected = Vantu::ResultBadStream;
    } else if (found == WatermarkEntry::Broken || (found == WatermarkEntry::Found && !valid)) {
      expected = Vantu::ResultStreamDamaged;
    }

    const uint64_t before = mgr.GetStreamCount();
    const int result = mgr.PushStream(record.get());
    FUZZ_CHECK(result == expected);
    if (result == Vantu::ResultOk) {
      model.Push(record.release());
      FUZZ_CHECK(mgr.GetStreamCount() == before + 1);
    } else {
      // Refused: not queued, and still ours (released by `record`).
      FUZZ_CHECK(mgr.GetStreamCount() == before);
    }
    if (control & PopBit) PopAndCheck(mgr, model);
  }

  FUZZ_CHECK(mgr.GetStreamCount() == model.Count());
  while (model.Count() > 0) PopAndCheck(mgr, model);
  FUZZ_CHECK(mgr.PopStream() == nullptr);
  FUZZ_CHECK(mgr.GetStreamCount() == 0 && mgr.IsEmpty() != 0);
  return 0;
}
