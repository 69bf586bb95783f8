// The test signals of the demo scene: their shapes, and the samples rendered
// from a shape alone.
#pragma once

#include <cstdint>
#include <span>
#include <string>

namespace Vantu::Tool {

enum class SignalKind {
  Tone,         // a sine at `frequency`
  Chord,        // two sines, `frequency` and `frequency2`, half the amplitude each
  Sweep,        // a linear sweep from `frequency` to `frequency2` over `periodSeconds`, repeated
  NoiseBursts,  // white noise for `burstSeconds` at the start of every `periodSeconds`
};

// What a signal is, all that its samples depend on.
struct SignalShape {
  SignalKind kind = SignalKind::Tone;
  double amplitude = 0.3;  // peak, as a fraction of full scale (0 to 1)
  double frequency = 440;
  double frequency2 = 0;
  double periodSeconds = 1;
  double burstSeconds = 0.25;
  uint64_t seed = 1;
};

// A short description such as "sweep 200-3000 Hz".
std::string DescribeSignal(const SignalShape& shape);

// Renders the samples `first` to `first + out.size() - 1` of the signal at
// `sampleRate`. Every sample depends only on its index, so a signal rendered
// in frames equals the signal rendered at once. Sweeps and bursts fade in
// and out over a few milliseconds so that their edges do not click.
void RenderSignal(const SignalShape& shape, uint32_t sampleRate, int64_t first,
                  std::span<int16_t> out);

}  // namespace Vantu::Tool
