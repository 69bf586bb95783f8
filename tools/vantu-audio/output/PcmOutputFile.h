// One audio output as a file: a timeline that mixes into a WAV file.
#pragma once

#include "output/PcmTimeline.h"
#include "output/WavWriter.h"

#include <filesystem>
#include <memory>
#include <string>

namespace Vantu::Tool {

// Mono, 8000 Hz, 16 bits: the format every decoded record has.
class PcmOutputFile {
 public:
  static constexpr uint32_t SampleRate = 8000;
  // Late records are placed as long as they are less than this behind the
  // latest one.
  static constexpr int64_t WindowSamples = 2 * SampleRate;
  // Blocks within 2 ms of their source's previous end are joined to it.
  static constexpr int64_t SnapSamples = SampleRate / 500;

  PcmOutputFile() = default;
  PcmOutputFile(const PcmOutputFile&) = delete;
  PcmOutputFile& operator=(const PcmOutputFile&) = delete;

  // Creates the file (as "<path>.part" until Finish), placing late blocks
  // while they are less than `windowSamples` behind the latest one. False,
  // with a message.
  bool Open(const std::filesystem::path& path, std::string& error,
            int64_t windowSamples = WindowSamples);
  bool Add(uint64_t source, int64_t timeUs, std::span<const int16_t> pcm, std::string& error);
  // Writes what is held and completes the file under its name.
  bool Finish(std::string& error);

  const std::filesystem::path& GetPath() const { return writer.GetPath(); }
  double GetSeconds() const {
    return timeline ? static_cast<double>(timeline->GetLength()) / SampleRate : 0;
  }
  const PcmTimeline* GetTimeline() const { return timeline.get(); }
  int64_t GetStartUs() const { return timeline ? timeline->GetOriginUs() : 0; }

 private:
  WavWriter writer;
  std::unique_ptr<PcmTimeline> timeline;
};

// Makes `dir` (and its parents) if needed and checks that a file can be
// created in it. False, with a message naming the folder and the reason.
bool PrepareOutputDir(const std::filesystem::path& dir, std::string& error);

}  // namespace Vantu::Tool
