/*
 * Feeds decoded blocks through a mixing timeline into one WAV file, and readies the folder such
 * files go to. Open has to succeed first, since it creates the timeline that Add and Finish depend
 * on. The timeline holds back its latest samples in memory and hands older ones to the writer.
 */
#include "output/PcmOutputFile.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <system_error>

namespace Vantu::Tool {

bool PcmOutputFile::Open(const std::filesystem::path& path, std::string& error,
                         int64_t windowSamples) {
  if (!writer.Open(path, SampleRate, 1, error)) return false;
  timeline = std::make_unique<PcmTimeline>(writer, SampleRate, windowSamples, SnapSamples);
  return true;
}

bool PcmOutputFile::Add(uint64_t source, int64_t timeUs, std::span<const int16_t> pcm,
                        std::string& error) {
  if (!timeline) {
    error = "output file is not open";
    return false;
  }
  // The timeline keeps its first write error, so later calls fail with the same message.
  if (!timeline->Add(source, timeUs, pcm)) {
    error = timeline->GetError();
    return false;
  }
  return true;
}

bool PcmOutputFile::Finish(std::string& error) {
  if (!timeline) {
    error = "output file is not open";
    return false;
  }
  // Flush comes before the writer's Finish because the held window is not in the file yet. It also
  // fails after an earlier write error, so an incomplete file does not get its final name.
  if (!timeline->Flush()) {
    error = timeline->GetError();
    return false;
  }
  return writer.Finish(error);
}

bool PrepareOutputDir(const std::filesystem::path& dir, std::string& error) {
  std::error_code ec;
  if (std::filesystem::exists(dir, ec) && !std::filesystem::is_directory(dir, ec)) {
    error = "output folder " + dir.string() + " exists and is not a folder";
    return false;
  }
  // An existing folder is no error here.
  std::filesystem::create_directories(dir, ec);
  if (ec) {
    error = "cannot create output folder " + dir.string() + ": " + ec.message();
    return false;
  }
  const std::filesystem::path probe = dir / ".vantu-audio-write-test";
  errno = 0;
  std::FILE* f = std::fopen(probe.c_str(), "wb");
  if (f == nullptr) {
    error = "cannot write to output folder " + dir.string() + ": " + std::strerror(errno);
    return false;
  }
  std::fclose(f);
  std::filesystem::remove(probe, ec);
  return true;
}

}  // namespace Vantu::Tool
