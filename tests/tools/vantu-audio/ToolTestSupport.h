// What the tests that run vantu-audio against real peers share: files,
// WAV comparison, a small JSON reader for --stats-json, free ports.
#pragma once

#include "Subprocess.h"
#include "TempDir.h"
#include "output/WavWriter.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cmath>
#include <fstream>
#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

namespace Vantu::Tool::TestSupport {

inline std::string ReadFile(const std::filesystem::path& path) {
  std::ifstream in(path);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

inline std::vector<int16_t> LoadSamples(const std::filesystem::path& path) {
  WavData wav;
  std::string error;
  EXPECT_TRUE(ReadWavFile(path, wav, error)) << error;
  EXPECT_TRUE(wav.samples.empty() || (wav.sampleRate == 8000 && wav.channels == 1)) << path;
  return wav.samples;
}

// The WAV files in `dir`.
inline std::vector<std::filesystem::path> WavFiles(const std::filesystem::path& dir) {
  std::vector<std::filesystem::path> files;
  std::error_code ec;
  for (const auto& entry : std::filesystem::directory_iterator(dir, ec)) {
    if (entry.path().extension() == ".wav") files.push_back(entry.path());
  }
  std::sort(files.begin(), files.end());
  return files;
}

// Where `received` starts in `reference`: the first offset at which its
// first `probe` samples match exactly, or -1.
inline long FindExactStart(const std::vector<int16_t>& received,
                           const std::vector<int16_t>& reference, size_t probe = 400) {
  if (received.size() < probe || reference.size() < probe) return -1;
  for (size_t offset = 0; offset + probe <= reference.size(); ++offset) {
    if (std::equal(received.begin(), received.begin() + static_cast<long>(probe),
                   reference.begin() + static_cast<long>(offset))) {
      return static_cast<long>(offset);
    }
  }
  return -1;
}

struct Match {
  long lag = 0;  // received[i] is reference[i + lag]
  double snrDb = 0;
};

// The lag (minLag to maxLag) at which `received` is most like `reference`
// (the least difference over a stretch of 4000 samples after `margin`; for
// a tone, correlation alone cannot tell its periods apart), and the SNR there
// (reference energy over difference energy) from `margin` to 800 samples
// before the end of `received`.
inline Match BestMatch(const std::vector<int16_t>& received, const std::vector<int16_t>& reference,
                       long minLag, long maxLag, size_t margin = 800) {
  constexpr long endMargin = 800;
  const long n = static_cast<long>(received.size());
  const long m = static_cast<long>(reference.size());
  const auto differenceAt = [&](long lag, long from, long to) {
    double signal = 0, noise = 0;
    for (long i = from; i < to; ++i) {
      const long j = i + lag;
      if (j < 0 || j >= m) return std::pair<double, double>{1, 1e300};
      const double r = reference[static_cast<size_t>(j)];
      const double d = received[static_cast<size_t>(i)] - r;
      signal += r * r;
      noise += d * d;
    }
    return std::pair<double, double>{signal, noise};
  };
  Match best;
  double bestNoise = 1e301;
  const long from = static_cast<long>(margin);
  const long to = std::min(n - endMargin, from + 4000);
  for (long lag = minLag; lag <= maxLag; ++lag) {
    const double noise = differenceAt(lag, from, to).second;
    if (noise < bestNoise) {
      bestNoise = noise;
      best.lag = lag;
    }
  }
  const auto [signal, noise] = differenceAt(best.lag, from, n - endMargin);
  best.snrDb = 10 * std::log10(signal / std::max(noise, 1.0));
  return best;
}

// A JSON value, enough for what --stats-json writes.
struct Json {
  enum class Type { Null, Bool, Number, String, Array, Object } type = Type::Null;
  bool boolean = false;
  double number = 0;
  std::string text;
  std::vector<Json> items;
  std::map<std::string, Json> members;

  const Json& operator[](const std::string& key) const {
    static const Json none;
    const auto found = members.find(key);
    return found == members.end() ? none : found->second;
  }
  const Json& operator[](size_t index) const {
    static const Json none;
    return index < items.size() ? items[index] : none;
  }
  int64_t Int() const { return static_cast<int64_t>(std::llround(number)); }
};

class JsonReader {
 public:
  explicit JsonReader(const std::string& jsonText) : s(jsonText) {}
  bool Read(Json& value) {
    Skip();
    if (pos >= s.size()) return false;
    const char c = s[pos];
    if (c == '{') {
      value.type = Json::Type::Object;
      ++pos;
      Skip();
      if (Peek('}')) return ++pos, true;
      while (true) {
        Json key;
        Skip();
        if (!Read(key) || key.type != Json::Type::String) return false;
        Skip();
        if (!Peek(':')) return false;
        ++pos;
        if (!Read(value.members[key.text])) return false;
        Skip();
        if (Peek('}')) return ++pos, true;
        if (!Peek(',')) return false;
        ++pos;
      }
    }
    if (c == '[') {
      value.type = Json::Type::Array;
      ++pos;
      Skip();
      if (Peek(']')) return ++pos, true;
      while (true) {
        value.items.emplace_back();
        if (!Read(value.items.back())) return false;
        Skip();
        if (Peek(']')) return ++pos, true;
        if (!Peek(',')) return false;
        ++pos;
      }
    }
    if (c == '"') {
      value.type = Json::Type::String;
      ++pos;
      while (pos < s.size() && s[pos] != '"') {
        if (s[pos] == '\\' && pos + 1 < s.size()) {
          ++pos;
          if (s[pos] == 'u' && pos + 4 < s.size()) {
            value.text += static_cast<char>(std::stoi(s.substr(pos + 1, 4), nullptr, 16));
            pos += 5;
            continue;
          }
        }
        value.text += s[pos++];
      }
      return pos++ < s.size();
    }
    if (s.compare(pos, 4, "true") == 0 || s.compare(pos, 5, "false") == 0) {
      value.type = Json::Type::Bool;
      value.boolean = s[pos] == 't';
      pos += value.boolean ? 4 : 5;
      return true;
    }
    if (s.compare(pos, 4, "null") == 0) {
      pos += 4;
      return true;
    }
    size_t used = 0;
    value.type = Json::Type::Number;
    value.number = std::stod(s.substr(pos), &used);
    pos += used;
    return used > 0;
  }

 private:
  void Skip() {
    while (pos < s.size() && std::isspace(static_cast<unsigned char>(s[pos]))) ++pos;
  }
  bool Peek(char c) const { return pos < s.size() && s[pos] == c; }
  const std::string& s;
  size_t pos = 0;
};

inline Json LoadJson(const std::filesystem::path& path) {
  Json json;
  const std::string text = ReadFile(path);
  EXPECT_TRUE(JsonReader(text).Read(json)) << path << ":\n" << text;
  return json;
}

// A UDP port pair (even, and the one above it) that is free on the loopback
// address now.
inline uint16_t FreeUdpPortPair() {
  for (int attempt = 0; attempt < 100; ++attempt) {
    const int a = ::socket(AF_INET, SOCK_DGRAM, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof addr;
    ::bind(a, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
    ::getsockname(a, reinterpret_cast<sockaddr*>(&addr), &length);
    const uint16_t port = ntohs(addr.sin_port);
    const int b = ::socket(AF_INET, SOCK_DGRAM, 0);
    sockaddr_in next = addr;
    next.sin_port = htons(static_cast<uint16_t>(port + 1));
    const bool ok = port % 2 == 0 && port < 65534 &&
                    ::bind(b, reinterpret_cast<sockaddr*>(&next), sizeof next) == 0;
    ::close(a);
    ::close(b);
    if (ok) return port;
  }
  return 0;
}

// Runs a program to its end: its exit code (-1 when it did not start or end
// in time); `output` gets its standard output, `errors` its standard error.
inline int RunProgram(const std::vector<std::string>& args, const std::filesystem::path& errFile,
                      std::string& output, std::string& errors,
                      std::chrono::seconds timeout = std::chrono::seconds(60)) {
  Subprocess p;
  if (!p.Start(args, errFile.string(), errors)) return -1;
  output = p.ReadRest();
  const int code = p.Wait(timeout);
  errors = ReadFile(errFile);
  return code;
}

}  // namespace Vantu::Tool::TestSupport
