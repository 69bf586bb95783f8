// Writes a 16-bit PCM WAV file, safely.
#pragma once

#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <span>
#include <string>
#include <vector>

namespace Vantu::Tool {

// The samples go to "<path>.part" while the file is written; Finish patches
// the sizes in the header and renames it to `path`. A writer destroyed
// before a successful Finish removes its ".part" file, so a failed run never
// leaves a file that looks complete, and so does a signal that ends the
// process (ProcessSignals.h). The ".part" file is always a new file:
// whatever is at its name (a leftover, a symbolic link) is removed first,
// never followed.
// Not copyable; one thread at a time.
class WavWriter {
 public:
  WavWriter() = default;
  ~WavWriter();
  WavWriter(const WavWriter&) = delete;
  WavWriter& operator=(const WavWriter&) = delete;

  // Creates the ".part" file and writes a header. False, with a message in
  // `error`, when the file cannot be created or written.
  bool Open(const std::filesystem::path& path, uint32_t sampleRate, uint16_t channels,
            std::string& error);
  // Appends interleaved samples. False, with a message in `error`, on a
  // write error or when the data would pass the 4 GiB limit of the format.
  bool Append(std::span<const int16_t> samples, std::string& error);
  // Completes the file under its final name. False, with a message, when the
  // header cannot be patched, the file cannot be flushed or renamed.
  bool Finish(std::string& error);

  bool IsOpen() const { return file != nullptr; }
  const std::filesystem::path& GetPath() const { return path; }
  // Samples per channel written so far.
  uint64_t GetFrameCount() const { return dataBytes / (2 * uint64_t{channels}); }
  uint32_t GetSampleRate() const { return sampleRate; }

 private:
  struct FileCloser {
    void operator()(std::FILE* f) const { std::fclose(f); }
  };
  void Abandon();

  std::unique_ptr<std::FILE, FileCloser> file;
  std::filesystem::path path;
  std::filesystem::path partPath;
  size_t partSlot = static_cast<size_t>(-1);
  uint32_t sampleRate = 0;
  uint16_t channels = 1;
  uint64_t dataBytes = 0;
};

// Creates `path` as a new file for writing: removes what is at its name (a
// file, a symbolic link, never what a link points to) and creates it with
// O_EXCL | O_NOFOLLOW. Null, with a message, when it cannot.
std::FILE* CreateNewFile(const std::filesystem::path& path, std::string& error);

// The samples of a 16-bit PCM WAV file, for checks and comparisons.
struct WavData {
  uint32_t sampleRate = 0;
  uint16_t channels = 0;
  std::vector<int16_t> samples;  // interleaved
};

// Reads a RIFF/WAVE file of 16-bit PCM (format 1, or WAVE_FORMAT_EXTENSIBLE
// with the PCM sub-format), skipping chunks it does not need. False, with a
// message, for anything else.
bool ReadWavFile(const std::filesystem::path& path, WavData& wav, std::string& error);

}  // namespace Vantu::Tool
