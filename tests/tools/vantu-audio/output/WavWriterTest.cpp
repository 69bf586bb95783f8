/*
 * Checks the WAV writer against the bytes on disk, and the reader against files built by hand, so
 * an error that both shared could not cancel itself out. A writer goes through Open, Append and
 * Finish, and until Finish the samples sit in a file with ".part" added to its name. The reader
 * tests cover one unusual but valid file and three that must be refused with a message.
 */
#include "output/WavWriter.h"

#include "TempDir.h"

#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <vector>

namespace Vantu::Tool {
namespace {

// The stream buffer iterators take the bytes unformatted, so values that look like white space are
// kept. A file that cannot be opened gives an empty vector, which then fails the comparison.
std::vector<uint8_t> ReadBytes(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::vector<uint8_t>((std::istreambuf_iterator<char>(in)),
                              std::istreambuf_iterator<char>());
}

// Replaces what the file held before. The stream is closed on return, so the bytes are there for
// the reader that opens the file next.
void WriteBytes(const std::filesystem::path& path, const std::vector<uint8_t>& bytes) {
  std::ofstream out(path, std::ios::binary);
  out.write(reinterpret_cast<const char*>(bytes.data()),
            static_cast<std::streamsize>(bytes.size()));
}

class WavWriterTest : public ::testing::Test {
 protected:
  TempDir dir;
};

TEST_F(WavWriterTest, Finish_WritesTheCanonicalHeaderAndLittleEndianSamples) {
  WavWriter writer;
  std::string error;
  ASSERT_TRUE(writer.Open(dir / "a.wav", 8000, 1, error)) << error;
  // Two appends, so that the sizes in the header must cover their sum: 3 samples of 2 bytes are
  // the 6 data bytes. -2 is stored as FE FF and 0x1234 as 34 12, low byte first.
  const std::vector<int16_t> first = {1, -2};
  const std::vector<int16_t> second = {0x1234};
  ASSERT_TRUE(writer.Append(first, error));
  ASSERT_TRUE(writer.Append(second, error));
  ASSERT_TRUE(writer.Finish(error)) << error;

  const std::vector<uint8_t> expected = {
      'R', 'I', 'F', 'F', 42, 0, 0, 0, 'W', 'A', 'V', 'E',  // RIFF, 36 + 6 data bytes
      'f', 'm', 't', ' ', 16, 0, 0, 0, 1, 0, 1, 0,          // PCM, mono
      0x40, 0x1F, 0, 0, 0x80, 0x3E, 0, 0, 2, 0, 16, 0,      // 8000 Hz, 16000 B/s, 2, 16
                                                            // bits
      'd', 'a', 't', 'a', 6, 0, 0, 0, 0x01, 0x00, 0xFE, 0xFF, 0x34, 0x12};
  EXPECT_EQ(ReadBytes(dir / "a.wav"), expected);
  // With one channel a frame is one sample, hence 2 + 1.
  EXPECT_EQ(writer.GetFrameCount(), 3u);
}

TEST_F(WavWriterTest, UnfinishedFile_IsOnlyAPartFile_AndIsRemovedWithTheWriter) {
  {
    // The inner scope destroys the writer without a Finish, so the checks after it see what its
    // destructor leaves behind.
    WavWriter writer;
    std::string error;
    ASSERT_TRUE(writer.Open(dir / "b.wav", 8000, 1, error));
    const std::vector<int16_t> samples(100, 7);
    ASSERT_TRUE(writer.Append(samples, error));
    EXPECT_TRUE(std::filesystem::exists(dir / "b.wav.part"));
    EXPECT_FALSE(std::filesystem::exists(dir / "b.wav"));
  }
  EXPECT_FALSE(std::filesystem::exists(dir / "b.wav.part"));
  EXPECT_FALSE(std::filesystem::exists(dir / "b.wav"));
}

TEST_F(WavWriterTest, Open_FailsWithTheNameAndReason_WhenTheFileCannotBeMade) {
  struct Case {
    const char* name;
    std::filesystem::path path;
    // A part of the message to look for, next to the path; the rest of the wording is left free.
    const char* reason;
  };
  // Has to exist before Open is tried, since the second row needs a folder under the very name of
  // the output file.
  std::filesystem::create_directory(dir / "folder.wav");
  const Case cases[] = {
      {"missing folder", dir / "no-such-folder" / "c.wav", "No such file or directory"},
      {"a folder in the way", dir / "folder.wav", "is a directory"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    WavWriter writer;
    std::string error;
    EXPECT_FALSE(writer.Open(c.path, 8000, 1, error));
    EXPECT_NE(error.find(c.path.string()), std::string::npos) << error;
    EXPECT_NE(error.find(c.reason), std::string::npos) << error;
    EXPECT_FALSE(writer.IsOpen());
    // A writer whose Open failed must refuse samples by returning false.
    const std::vector<int16_t> samples(4, 0);
    EXPECT_FALSE(writer.Append(samples, error));
  }
}

TEST_F(WavWriterTest, ReadWavFile_SkipsOtherChunks_AndReadsExtensibleFormat) {
  // As other tools write them: a LIST chunk of odd size (padded) before
  // fmt, WAVE_FORMAT_EXTENSIBLE with the PCM sub-format, then the data.
  std::vector<uint8_t> bytes = {
      'R', 'I', 'F',  'F',  0,    0,   0,    0,    'W', 'A',  'V',  'E',  'L',  'I', 'S',
      'T', 3,   0,    0,    0,    'a', 'b',  'c',  0,   'f',  'm',  't',  ' ',  40,  0,
      0,   0,   0xFE, 0xFF, 2,    0,   0x80, 0xBB, 0,   0,    0,    0xEE, 0x02, 0,   4,
      0,   16,  0,    22,   0,    16,  0,    3,    0,   0,    0,    1,    0,    0,   0,
      0,   0,   0x10, 0,    0x80, 0,   0,    0xAA, 0,   0x38, 0x9B, 0x71, 'd',  'a', 't',
      'a', 8,   0,    0,    0,    1,   0,    2,    0,   0xFF, 0xFF, 0x00, 0x80};
  // The LIST chunk declares 3 bytes but takes 4; without skipping the pad byte the reader would
  // look for "fmt " one byte too early. The tag 0xFFFE sends it to the sub-format, which starts
  // with 1 for PCM. The RIFF size is 0 here and must not stop the read.
  WriteBytes(dir / "ext.wav", bytes);
  WavData wav;
  std::string error;
  ASSERT_TRUE(ReadWavFile(dir / "ext.wav", wav, error)) << error;
  EXPECT_EQ(wav.sampleRate, 48000u);
  EXPECT_EQ(wav.channels, 2);
  // The 8 data bytes are two stereo frames, kept interleaved: (1, 2) and (-1, -32768).
  EXPECT_EQ(wav.samples, (std::vector<int16_t>{1, 2, -1, -32768}));
}

TEST_F(WavWriterTest, ReadWavFile_RefusesFilesThatAreNot16BitPcm) {
  // 8-bit PCM, then a file with no data chunk.
  const std::vector<uint8_t> eightBit = {'R',  'I',  'F', 'F', 0,    0,    0, 0, 'W', 'A', 'V', 'E',
                                         'f',  'm',  't', ' ', 16,   0,    0, 0, 1,   0,   1,   0,
                                         0x40, 0x1F, 0,   0,   0x40, 0x1F, 0, 0, 1,   0,   8,   0,
                                         'd',  'a',  't', 'a', 1,    0,    0, 0, 0x80};
  // The first 12 bytes end right after "WAVE", so no chunk follows, neither fmt nor data.
  const std::vector<uint8_t> noData(eightBit.begin(), eightBit.begin() + 12);
  // Differs from a valid start in the fourth letter alone, so the whole id has to be compared.
  const std::vector<uint8_t> notRiff = {'R', 'I', 'F', 'X', 0, 0, 0, 0, 'W', 'A', 'V', 'E'};
  for (const auto& file : {eightBit, noData, notRiff}) {
    WriteBytes(dir / "bad.wav", file);
    WavData wav;
    std::string error;
    EXPECT_FALSE(ReadWavFile(dir / "bad.wav", wav, error));
    // A refusal must come with a reason, whichever check failed.
    EXPECT_FALSE(error.empty());
  }
}

}  // namespace
}  // namespace Vantu::Tool
