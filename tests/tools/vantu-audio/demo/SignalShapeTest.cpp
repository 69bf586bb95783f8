/*
 * Checks rendered test signals by measuring them: Render produces samples for a shape from
 * MakeShape, and Amplitude tells how strong one frequency is in them. Other tests compare sample
 * vectors exactly, which works only because a sample depends on the shape, the rate and its
 * absolute position, not on earlier calls.
 */
#include "demo/SignalShape.h"

#include <gtest/gtest.h>

#include <cmath>
#include <numbers>
#include <vector>

namespace Vantu::Tool {
namespace {

// The amplitude of the component at `frequency` (Goertzel), as a fraction of
// full scale.
double Amplitude(const std::vector<int16_t>& x, double frequency, uint32_t rate) {
  // The recurrence below keeps just its last two states, so one frequency is measured in a single
  // pass without a full transform.
  const double k = 2 * std::cos(2 * std::numbers::pi * frequency / rate);
  double s1 = 0, s2 = 0;
  for (int16_t v : x) {
    const double s = v + k * s1 - s2;
    s2 = s1;
    s1 = s;
  }
  // This is the squared magnitude of the bin. A sine of peak A over N samples gives A * N / 2,
  // hence the factor 2 / N below. Rounding can leave a tiny negative power when the component is
  // absent, which sqrt would turn into NaN.
  const double power = s1 * s1 + s2 * s2 - k * s1 * s2;
  return 2 * std::sqrt(std::max(power, 0.0)) / static_cast<double>(x.size()) / 32767.0;
}

std::vector<int16_t> Render(const SignalShape& shape, uint32_t rate, int64_t first, size_t count) {
  std::vector<int16_t> out(count);
  RenderSignal(shape, rate, first, out);
  return out;
}

// With these periods a burst fills the first quarter of each second; tones and chords are given
// the same values.
SignalShape MakeShape(SignalKind kind, double f1, double f2 = 0) {
  SignalShape s;
  s.kind = kind;
  s.amplitude = 0.5;
  s.frequency = f1;
  s.frequency2 = f2;
  s.periodSeconds = 1;
  s.burstSeconds = 0.25;
  s.seed = 7;
  return s;
}

TEST(SignalShapeTest, TonesAndChords_HaveTheirEnergyAtTheirFrequencies) {
  struct Case {
    const char* name;
    SignalShape shape;
    uint32_t rate;
    std::vector<std::pair<double, double>> expected;  // frequency, amplitude
  };
  // A chord shares its amplitude between its two notes, so 0.5 becomes 0.25 for each. The entries
  // of 0 check that nothing leaks to other frequencies.
  const Case cases[] = {
      {"tone at 8 kHz", MakeShape(SignalKind::Tone, 440), 8000, {{440, 0.5}, {880, 0}, {330, 0}}},
      {"tone at 48 kHz", MakeShape(SignalKind::Tone, 880), 48000, {{880, 0.5}, {440, 0}}},
      {"chord", MakeShape(SignalKind::Chord, 330, 495), 8000, {{330, 0.25}, {495, 0.25}, {440, 0}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Whole seconds, so that every frequency falls on a bin.
    const std::vector<int16_t> x = Render(c.shape, c.rate, 0, c.rate);
    for (const auto& [frequency, amplitude] : c.expected) {
      EXPECT_NEAR(Amplitude(x, frequency, c.rate), amplitude, 0.01) << frequency << " Hz";
    }
  }
}

TEST(SignalShapeTest, RenderedInFrames_EqualsRenderedAtOnce_FarIntoTheSignal) {
  for (SignalKind kind :
       {SignalKind::Tone, SignalKind::Chord, SignalKind::Sweep, SignalKind::NoiseBursts}) {
    SCOPED_TRACE(static_cast<int>(kind));
    const SignalShape shape = MakeShape(kind, 300, 3000);
    // An hour in: the phase must not have drifted or lost precision.
    const int64_t start = 3600LL * 8000;
    const std::vector<int16_t> whole = Render(shape, 8000, start, 1600);
    std::vector<int16_t> framed;
    for (int64_t f = 0; f < 1600; f += 160) {
      const std::vector<int16_t> frame = Render(shape, 8000, start + f, 160);
      framed.insert(framed.end(), frame.begin(), frame.end());
    }
    EXPECT_EQ(framed, whole);
    // The hour-old tone is the tone of sample 0: 300 Hz divides 8000 Hz
    // into whole periods every second.
    if (kind == SignalKind::Tone) {
      EXPECT_EQ(whole, Render(shape, 8000, 0, 1600));
    }
  }
}

TEST(SignalShapeTest, Sweep_RisesFromItsStartToItsEndFrequency) {
  const SignalShape shape = MakeShape(SignalKind::Sweep, 300, 3000);
  // 20 ms around 50 ms and around 950 ms into the first period.
  const std::vector<int16_t> early = Render(shape, 8000, 320, 160);
  const std::vector<int16_t> late = Render(shape, 8000, 7520, 160);
  // The window starting at 320 is centred on sample 400, where the sweep has reached 300 + 2700 *
  // 0.05 = 435 Hz; the late one is centred on 2865 Hz. The sweep moves 54 Hz within each window,
  // which spreads its energy, so the bound is 0.3 and not nearly 0.5.
  const double earlyFrequency = 300 + (3000 - 300) * (400.0 / 8000);
  const double lateFrequency = 300 + (3000 - 300) * (7600.0 / 8000);
  EXPECT_GT(Amplitude(early, earlyFrequency, 8000), 0.3);
  EXPECT_LT(Amplitude(early, lateFrequency, 8000), 0.05);
  EXPECT_GT(Amplitude(late, lateFrequency, 8000), 0.3);
  EXPECT_LT(Amplitude(late, earlyFrequency, 8000), 0.05);
}

TEST(SignalShapeTest, NoiseBursts_AreSilentBetweenBursts_AndSeeded) {
  const SignalShape shape = MakeShape(SignalKind::NoiseBursts, 0);
  const std::vector<int16_t> x = Render(shape, 8000, 0, 16000);
  double burstEnergy = 0;
  for (int64_t i = 0; i < 16000; ++i) {
    const double t = std::fmod(static_cast<double>(i) / 8000, 1.0);
    if (t >= 0.25) {
      ASSERT_EQ(x[static_cast<size_t>(i)], 0) << i;
    } else if (t > 0.01 && t < 0.24) {
      const double v = x[static_cast<size_t>(i)];
      burstEnergy += v * v;
    }
  }
  // Uniform noise of peak 0.5 has an RMS of 0.5 / sqrt(3).
  const double rms = std::sqrt(burstEnergy / (2 * 0.23 * 8000)) / 32767;
  EXPECT_NEAR(rms, 0.5 / std::sqrt(3.0), 0.02);
  SignalShape other = shape;
  other.seed = 8;
  // Samples 100 to 299 lie inside the first burst, so noise is compared here, not silence.
  // Starting at 100 must give the same noise as starting at 0, and another seed must give
  // different noise.
  EXPECT_EQ(Render(shape, 8000, 100, 200), std::vector<int16_t>(x.begin() + 100, x.begin() + 300));
  EXPECT_NE(Render(other, 8000, 100, 200), std::vector<int16_t>(x.begin() + 100, x.begin() + 300));
}

TEST(SignalShapeTest, AmplitudeAboveFullScale_IsClamped_NotWrapped) {
  SignalShape shape = MakeShape(SignalKind::Chord, 330, 495);
  shape.amplitude = 3.0;
  const std::vector<int16_t> loud = Render(shape, 8000, 0, 8000);
  // The amplitude itself is limited to 1.0, which leaves 0.5 for each note. Clipping the samples
  // of a chord three times too loud would measure well above 0.5.
  EXPECT_NEAR(Amplitude(loud, 330, 8000), 0.5, 0.01);
}

}  // namespace
}  // namespace Vantu::Tool
