/*
 * Streams 16-bit PCM into a ".part" file that gets its final name only once it is complete, and
 * reads WAV files back into memory. Open writes a header with a data size of 0, Append adds
 * samples and counts their bytes, and Finish rewrites the header from that count, closes the file
 * and renames it. The part file's name stays registered with the signal handlers while the file is
 * unfinished, and the slot is given back on success and failure alike.
 */
#include "output/WavWriter.h"

#include "output/ProcessSignals.h"

#include <fcntl.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstring>
#include <fstream>
#include <iterator>
#include <system_error>
#include <vector>

namespace Vantu::Tool {

namespace {

constexpr size_t HeaderSize = 44;
// The RIFF size field is 32 bits wide and counts the data plus the 36 header bytes after it, so
// the data may take at most 4294967295 - 36 = 4294967259 bytes.
constexpr uint64_t MaxDataBytes = 0xFFFFFFFFull - (HeaderSize - 8);

void StoreLe16(uint8_t* p, uint16_t v) {
  p[0] = static_cast<uint8_t>(v);
  p[1] = static_cast<uint8_t>(v >> 8);
}

void StoreLe32(uint8_t* p, uint32_t v) {
  for (int i = 0; i < 4; ++i) p[i] = static_cast<uint8_t>(v >> (8 * i));
}

uint16_t LoadLe16(const uint8_t* p) { return static_cast<uint16_t>(p[0] | p[1] << 8); }

// Each byte is widened before the shift, because a byte above 127 shifted by 24 would not fit a
// signed int.
uint32_t LoadLe32(const uint8_t* p) {
  return uint32_t{p[0]} | uint32_t{p[1]} << 8 | uint32_t{p[2]} << 16 | uint32_t{p[3]} << 24;
}

std::array<uint8_t, HeaderSize> MakeHeader(uint32_t sampleRate, uint16_t channels,
                                           uint32_t dataBytes) {
  std::array<uint8_t, HeaderSize> h{};
  std::memcpy(&h[0], "RIFF", 4);
  // One second of mono at 8000 Hz is 16000 data bytes, which gives 16036 here, a byte rate of
  // 16000 and a block size of 2.
  StoreLe32(&h[4], static_cast<uint32_t>(HeaderSize - 8 + dataBytes));
  std::memcpy(&h[8], "WAVE", 4);
  std::memcpy(&h[12], "fmt ", 4);
  StoreLe32(&h[16], 16);
  StoreLe16(&h[20], 1);  // PCM
  StoreLe16(&h[22], channels);
  StoreLe32(&h[24], sampleRate);
  StoreLe32(&h[28], sampleRate * 2u * channels);
  StoreLe16(&h[32], static_cast<uint16_t>(2 * channels));
  StoreLe16(&h[34], 16);
  std::memcpy(&h[36], "data", 4);
  StoreLe32(&h[40], dataBytes);
  return h;
}

std::string Describe(const std::filesystem::path& path, const char* what, int err) {
  return "cannot " + std::string(what) + " " + path.string() + ": " + std::strerror(err);
}

}  // namespace

WavWriter::~WavWriter() { Abandon(); }

// Does nothing without an open file, so destroying a writer after a successful Finish leaves the
// finished file alone. The name is unregistered after the removal, so a signal in between still
// finds it.
void WavWriter::Abandon() {
  if (!file) return;
  file.reset();
  std::error_code ignored;
  std::filesystem::remove(partPath, ignored);
  UnregisterPartFile(partSlot);
  partSlot = static_cast<size_t>(-1);
}

std::FILE* CreateNewFile(const std::filesystem::path& path, std::string& error) {
  // A missing file is the normal case; a directory at this name makes unlink fail and ends the
  // attempt.
  if (::unlink(path.c_str()) != 0 && errno != ENOENT) {
    error = Describe(path, "replace", errno);
    return nullptr;
  }
  // With O_EXCL the call fails if something has appeared at the name since the unlink.
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644);
  if (fd < 0) {
    error = Describe(path, "create", errno);
    return nullptr;
  }
  std::FILE* f = ::fdopen(fd, "wb");
  if (f == nullptr) {
    // The message is built first, as the cleanup calls may change errno.
    error = Describe(path, "create", errno);
    ::close(fd);
    ::unlink(path.c_str());
  }
  return f;
}

bool WavWriter::Open(const std::filesystem::path& target, uint32_t rate, uint16_t channelCount,
                     std::string& error) {
  // Opening again discards a file that was not finished.
  Abandon();
  if (rate == 0 || channelCount == 0) {
    error = "invalid WAV format for " + target.string();
    return false;
  }
  path = target;
  partPath = target;
  partPath += ".part";
  sampleRate = rate;
  channels = channelCount;
  dataBytes = 0;
  std::error_code ec;
  // Checked up front, since otherwise only the rename in Finish would fail, after all samples were
  // written.
  if (std::filesystem::is_directory(target, ec)) {
    error = "cannot write " + target.string() + ": it is a directory";
    return false;
  }
  // Registered before the file exists, so that no signal can fall between creation and
  // registration. With all slots taken the result is a number that UnregisterPartFile ignores, and
  // a signal then leaves this file behind.
  partSlot = RegisterPartFile(partPath.string());
  file.reset(CreateNewFile(partPath, error));
  if (!file) {
    UnregisterPartFile(partSlot);
    partSlot = static_cast<size_t>(-1);
    return false;
  }
  // Reserves the 44 bytes that Finish overwrites in place.
  const auto header = MakeHeader(sampleRate, channels, 0);
  if (std::fwrite(header.data(), 1, header.size(), file.get()) != header.size()) {
    error = Describe(partPath, "write", errno);
    Abandon();
    return false;
  }
  return true;
}

bool WavWriter::Append(std::span<const int16_t> samples, std::string& error) {
  if (!file) {
    error = "WAV file " + path.string() + " is not open";
    return false;
  }
  const uint64_t bytes = uint64_t{samples.size()} * 2;
  // Tested before anything is written; it also keeps the cast to 32 bits in Finish from losing
  // bits.
  if (dataBytes + bytes > MaxDataBytes) {
    error = "cannot write " + path.string() + ": a WAV file holds at most 4 GiB";
    return false;
  }
  std::vector<uint8_t> le(bytes);
  for (size_t i = 0; i < samples.size(); ++i) {
    // Storing byte by byte gives little-endian data on any host: -2 becomes FE FF.
    StoreLe16(&le[2 * i], static_cast<uint16_t>(samples[i]));
  }
  errno = 0;
  if (std::fwrite(le.data(), 1, le.size(), file.get()) != le.size()) {
    error = Describe(partPath, "write", errno);
    return false;
  }
  dataBytes += bytes;
  return true;
}

bool WavWriter::Finish(std::string& error) {
  if (!file) {
    error = "WAV file " + path.string() + " is not open";
    return false;
  }
  const auto header = MakeHeader(sampleRate, channels, static_cast<uint32_t>(dataBytes));
  errno = 0;
  // Seeking and flushing push out buffered samples, so a full disk may show up only here.
  if (std::fseek(file.get(), 0, SEEK_SET) != 0 ||
      std::fwrite(header.data(), 1, header.size(), file.get()) != header.size() ||
      std::fflush(file.get()) != 0) {
    error = Describe(partPath, "write", errno);
    Abandon();
    return false;
  }
  // fclose ends the stream even when it fails, so ownership is given up first to prevent a second
  // close. Abandon does nothing from here on, which is why the failure branches below remove the
  // part file themselves.
  std::FILE* f = file.release();
  const auto done = [this] {
    UnregisterPartFile(partSlot);
    partSlot = static_cast<size_t>(-1);
  };
  if (std::fclose(f) != 0) {
    error = Describe(partPath, "close", errno);
    std::error_code ignored;
    std::filesystem::remove(partPath, ignored);
    done();
    return false;
  }
  std::error_code ec;
  // Replaces an existing file of that name in one step, so a reader sees either the old file or
  // the complete new one.
  std::filesystem::rename(partPath, path, ec);
  if (ec) {
    error = "cannot rename " + partPath.string() + " to " + path.string() + ": " + ec.message();
    std::filesystem::remove(partPath, ec);
    done();
    return false;
  }
  done();
  return true;
}

// Loads the whole file, then walks its chunks up to the first data chunk. On failure `wav` may
// already hold the format fields.
bool ReadWavFile(const std::filesystem::path& path, WavData& wav, std::string& error) {
  std::ifstream in(path, std::ios::binary);
  if (!in) {
    error = "cannot open " + path.string();
    return false;
  }
  const std::vector<uint8_t> bytes((std::istreambuf_iterator<char>(in)),
                                   std::istreambuf_iterator<char>());
  if (bytes.size() < 12 || std::memcmp(&bytes[0], "RIFF", 4) != 0 ||
      std::memcmp(&bytes[8], "WAVE", 4) != 0) {
    error = path.string() + " is not a RIFF/WAVE file";
    return false;
  }
  bool haveFormat = false;
  size_t offset = 12;
  while (bytes.size() - offset >= 8) {
    const uint8_t* chunk = &bytes[offset];
    const uint32_t size = LoadLe32(chunk + 4);
    const size_t room = bytes.size() - offset - 8;
    if (std::memcmp(chunk, "fmt ", 4) == 0) {
      // The fields read below lie in the first 16 bytes of the chunk's body.
      if (size < 16 || size > room) break;
      uint16_t format = LoadLe16(chunk + 8);
      // The extensible format keeps the actual format code in the first two bytes of its
      // sub-format, at offset 24 of the body.
      if (format == 0xFFFE && size >= 40) format = LoadLe16(chunk + 8 + 24);
      wav.channels = LoadLe16(chunk + 10);
      wav.sampleRate = LoadLe32(chunk + 12);
      const uint16_t bits = LoadLe16(chunk + 22);
      if (format != 1 || bits != 16 || wav.channels == 0) {
        error = path.string() + " is not 16-bit PCM";
        return false;
      }
      haveFormat = true;
    } else if (std::memcmp(chunk, "data", 4) == 0) {
      // Without a format before it, the data cannot be interpreted.
      if (!haveFormat) break;
      // Streams written without a known length may carry a size that runs
      // past the end; take what is there.
      const size_t dataBytes = std::min<size_t>(size, room) & ~size_t{1};
      // An odd last byte is already cut off, so 7 bytes give 3 samples.
      wav.samples.resize(dataBytes / 2);
      for (size_t i = 0; i < wav.samples.size(); ++i) {
        wav.samples[i] = static_cast<int16_t>(LoadLe16(chunk + 8 + 2 * i));
      }
      return true;
    }
    if (size > room) break;
    offset += 8 + size + (size & 1);
  }
  error = path.string() + ": no PCM data chunk";
  return false;
}

}  // namespace Vantu::Tool
