// A minimal host: every exported header, the library's version against the
// headers', a result's name, a client from the factory, three records
// delivered in time order, a controller session, a stream manager.
#include <Vantu/AudioMediaClient.h>
#include <Vantu/AudioMediaClientController.h>
#include <Vantu/AudioMediaClientImpl.h>
#include <Vantu/AudioMediaClientObserver.h>
#include <Vantu/AudioMediaClientStats.h>
#include <Vantu/AudioMediaClientVersion.h>
#include <Vantu/MallocObserver.h>
#include <Vantu/MediaClient.h>
#include <Vantu/Result.h>
#include <Vantu/ResultText.h>
#include <Vantu/Stream.h>
#include <Vantu/StreamMgr.h>
#include <Vantu/Watermarker.h>

#include <sys/stat.h>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <string>
#include <vector>

namespace {

// Counts failed checks instead of stopping at the first, so one run reports them all; main turns
// any nonzero count into exit status 1.
int failures = 0;

void Check(bool ok, const char* what) {
  if (!ok) {
    std::fprintf(stderr, "FAILED: %s\n", what);
    ++failures;
  }
}

// Builds header, payload and watermark room as one heap block. The caller owns the record until a
// push returns ResultOk; after any other result it must free it with DeleteRecord.
Vantu::Stream* MakeRecord(uint8_t source, int64_t timestamp) {
  const uint32_t dataSize = 4;
  const uint64_t size = Vantu::StreamHeaderSize + dataSize + Vantu::WatermarkExtSize;
  // The trailing () zeroes the block, so header fields not set below read as 0.
  auto* bytes = new uint8_t[size]();
  auto* record = reinterpret_cast<Vantu::Stream*>(bytes);
  record->magic = Vantu::StreamMagic;
  record->mediaType = Vantu::MediaTypeAudio;
  record->streamId.guid = {0x11111111, 0x2222, 0x3333, {1, 2, 3, 4, 5, 6, 7, 8}};
  record->streamId.index = source;
  record->timestamp = timestamp;
  record->dataSize = dataSize;
  // Copies just the first 4 of the timestamp's 8 bytes, as dataSize is 4; on a little-endian
  // machine 10 gives 0A 00 00 00.
  std::memcpy(Vantu::StreamPayload(record), &timestamp, dataSize);
  Vantu::StampWatermark(record, size);
  return record;
}

// Gathers timestamps under the mutex as records arrive. The list is never cleared, so counts run
// on from the client's records to the controller's.
class Collector : public Vantu::AudioMediaClientObserver {
 public:
  void OnStream(Vantu::AudioMediaClient*, Vantu::Stream* record) override {
    std::lock_guard<std::mutex> lock(mutex);
    timestamps.push_back(record->timestamp);
    changed.notify_all();
  }
  // Returns true at once if count is already reached, or false if 10 seconds pass first. More than
  // count also passes, so a duplicate has to be caught by comparing the list itself.
  bool WaitFor(size_t count) {
    std::unique_lock<std::mutex> lock(mutex);
    return changed.wait_for(lock, std::chrono::seconds(10),
                            [&] { return timestamps.size() >= count; });
  }
  std::mutex mutex;
  std::condition_variable changed;
  std::vector<int64_t> timestamps;
};

}  // namespace

int main(int argc, char** argv) {
  // Declared before the controller, so it is destroyed after it and outlives everything that calls
  // OnStream.
  Collector collector;

  Check(Vantu::GetAudioMediaClientVersion() == VANTU_AMC_VERSION &&
            std::strcmp(Vantu::GetAudioMediaClientVersionString(), VANTU_AMC_VERSION_STRING) == 0,
        "library of the headers' version");
  Check(std::strcmp(Vantu::ResultName(Vantu::ResultTimedOut), "ResultTimedOut") == 0,
        "result name");

  // A stopped client queues nothing, so the records are pushed while it runs;
  // the order across sources then depends on timing, but per-source order
  // and exactly-once delivery do not.
  Vantu::AudioMediaClient* client = nullptr;
  Check(Vantu::CreateAudioMediaClient(client) == Vantu::ResultOk && client != nullptr,
        "CreateAudioMediaClient");
  Check(client->GetMediaType() == 5, "GetMediaType is 5");
  // Set before Start, so that the first record already has an observer.
  client->SetObserver(&collector);
  Check(client->Create(42) == Vantu::ResultOk, "Create");
  Check(client->Start() == Vantu::ResultOk, "Start");
  for (int64_t t : {10, 20, 30}) {
    Vantu::Stream* record = MakeRecord(1, t);
    if (client->PushStream(record) != Vantu::ResultOk) {
      Vantu::DeleteRecord(record);
      Check(false, "PushStream");
    }
  }
  // Must come before the statistics, which expect an empty queue and all three records delivered.
  Check(Vantu::DrainAudioMediaClient(client, 10000) == Vantu::ResultOk, "drained");
  Check(collector.WaitFor(3), "three records delivered");
  Vantu::AudioClientStats stats{};
  Check(Vantu::GetAudioMediaClientStats(client, stats) == Vantu::ResultOk &&
            stats.counts.deliveredRecords == 3 && stats.queuedRecords == 0,
        "statistics");
  client->Stop();
  delete client;
  // Reads the list without the mutex, which relies on the client being stopped and deleted by now.
  Check(collector.timestamps == std::vector<int64_t>({10, 20, 30}), "delivered in push order");

  Vantu::AudioMediaClientController controller;
  Check(controller.AddAudioMediaClient(7, &collector) == Vantu::ResultOk, "AddAudioMediaClient");
  std::list<Vantu::Guid> outputs = {{0xA, 0xB, 0xC, {0, 0, 0, 0, 0, 0, 0, 1}}};
  Check(controller.StartAudioMediaClient(7, 1, 0, outputs) == Vantu::ResultOk,
        "StartAudioMediaClient");
  Vantu::Stream* record = MakeRecord(2, 40);
  if (controller.PushStream(7, record) != Vantu::ResultOk) {
    Vantu::DeleteRecord(record);
    Check(false, "controller PushStream");
  }
  // Four is the three timestamps kept from the client above plus this one.
  Check(collector.WaitFor(4), "controller record delivered");
  controller.RemoveAllAudioMediaClient();

  Vantu::StreamMgr* mgr = nullptr;
  Check(Vantu::CreateAudioStreamMgr(mgr) == Vantu::ResultOk && mgr != nullptr,
        "CreateAudioStreamMgr");
  mgr->LoadCodecs();
  // Checked after LoadCodecs on purpose: loaded codecs must not make a manager count as filled.
  Check(mgr->IsEmpty() != 0, "new manager is empty");
  delete mgr;

  struct stat info;
  Check(stat(VANTU_CODEC_DIR, &info) == 0 && S_ISDIR(info.st_mode), "codec folder installed");
  // rfind with position 0 matches only at the start, making this a prefix test: "/opt/v" is found
  // at 0 in "/opt/v/codecs". Without an argument the check fails before argv[1] is read.
  Check(argc > 1 && std::string(VANTU_CODEC_DIR).rfind(argv[1], 0) == 0,
        "codec folder inside the prefix");

  if (failures != 0) return 1;
  std::puts("installed host: all checks passed");
  return 0;
}
