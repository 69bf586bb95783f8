#include "demo/SignalShape.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <numbers>

namespace Vantu::Tool {

namespace {

constexpr double FadeSeconds = 0.005;

// sin(2 pi * cycles), keeping only the fraction of `cycles` so that the
// phase stays exact for long signals.
double SinCycles(double cycles) {
  return std::sin(2 * std::numbers::pi * (cycles - std::floor(cycles)));
}

// A gain from 0 to 1 that rises over the first and falls over the last
// FadeSeconds of a segment of `length` seconds, at `t` seconds into it.
double Fade(double t, double length) {
  const double edge = std::min(t, length - t);
  if (edge <= 0) return 0;
  return edge >= FadeSeconds ? 1.0 : edge / FadeSeconds;
}

// A uniform value in [-1, 1) for sample `index` (splitmix64 of the seed and
// the index): the same for a given seed and index, whatever the framing.
double NoiseAt(uint64_t seed, int64_t index) {
  uint64_t z = seed * 0x9E3779B97F4A7C15ull + static_cast<uint64_t>(index);
  z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
  z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
  z ^= z >> 31;
  return static_cast<double>(z >> 11) / static_cast<double>(1ull << 52) - 1.0;
}

double Value(const SignalShape& shape, uint32_t rate, int64_t index) {
  const double t = static_cast<double>(index) / rate;
  switch (shape.kind) {
    case SignalKind::Tone:
      return SinCycles(shape.frequency * static_cast<double>(index) / rate);
    case SignalKind::Chord:
      return 0.5 * SinCycles(shape.frequency * static_cast<double>(index) / rate) +
             0.5 * SinCycles(shape.frequency2 * static_cast<double>(index) / rate);
    case SignalKind::Sweep: {
      const double period = shape.periodSeconds;
      const double s = t - period * std::floor(t / period);
      const double rate2 = (shape.frequency2 - shape.frequency) / period;
      return Fade(s, period) * SinCycles(shape.frequency * s + 0.5 * rate2 * s * s);
    }
    case SignalKind::NoiseBursts: {
      const double period = shape.periodSeconds;
      const double s = t - period * std::floor(t / period);
      if (s >= shape.burstSeconds) return 0;
      return Fade(s, shape.burstSeconds) * NoiseAt(shape.seed, index);
    }
  }
  return 0;
}

}  // namespace

std::string DescribeSignal(const SignalShape& shape) {
  char text[96];
  switch (shape.kind) {
    case SignalKind::Tone:
      std::snprintf(text, sizeof text, "tone %.0f Hz", shape.frequency);
      break;
    case SignalKind::Chord:
      std::snprintf(text, sizeof text, "chord %.0f+%.0f Hz", shape.frequency, shape.frequency2);
      break;
    case SignalKind::Sweep:
      std::snprintf(text, sizeof text, "sweep %.0f-%.0f Hz", shape.frequency, shape.frequency2);
      break;
    case SignalKind::NoiseBursts:
      std::snprintf(text, sizeof text, "noise bursts %.0f ms / %.0f ms", shape.burstSeconds * 1000,
                    shape.periodSeconds * 1000);
      break;
  }
  return text;
}

void RenderSignal(const SignalShape& shape, uint32_t sampleRate, int64_t first,
                  std::span<int16_t> out) {
  const double scale = std::clamp(shape.amplitude, 0.0, 1.0) * 32767.0;
  for (size_t i = 0; i < out.size(); ++i) {
    const double v = scale * Value(shape, sampleRate, first + static_cast<int64_t>(i));
    out[i] = static_cast<int16_t>(std::lround(std::clamp(v, -32767.0, 32767.0)));
  }
}

}  // namespace Vantu::Tool
