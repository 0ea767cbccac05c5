// The resampler and the level, by table.
#include "dictation/resample.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <numbers>

namespace de = plasketon_dictation::engine;

namespace {

std::vector<float> sine(double rate, double hz, double seconds, float amplitude) {
  std::vector<float> out(static_cast<std::size_t>(rate * seconds));
  for (std::size_t i = 0; i < out.size(); ++i)
    out[i] = amplitude * static_cast<float>(std::sin(2.0 * std::numbers::pi * hz * static_cast<double>(i) / rate));
  return out;
}

// One Resampler is fed the whole input in blocks of chunk, the last block possibly shorter, so its
// state carries across pushes.
std::vector<float> resample(double rate, const std::vector<float>& input, std::size_t chunk) {
  de::Resampler resampler(rate);
  std::vector<float> out;
  for (std::size_t start = 0; start < input.size(); start += chunk) {
    const auto n = std::min(chunk, input.size() - start);
    resampler.push(std::span(input).subspan(start, n), out);
  }
  return out;
}

// Counts sign changes, with zero counted as non-negative; a 440 Hz tone over one second gives
// about 880.
int zero_crossings(const std::vector<float>& samples) {
  int count = 0;
  for (std::size_t i = 1; i < samples.size(); ++i)
    if ((samples[i - 1] < 0) != (samples[i] < 0)) ++count;
  return count;
}

}  // namespace

TEST(Resampler, FortyEightKilohertzWaitsForAFullWindow) {
  de::Resampler resampler(48000);
  std::vector<float> out;
  // Three samples at 48 kHz make one output, but nothing is emitted until a fourth arrives; that
  // fourth stays pending with position back at 0.
  resampler.push(std::vector<float>{0.3f, 0.6f, 0.9f}, out);
  EXPECT_TRUE(out.empty());
  resampler.push(std::vector<float>{0.1f}, out);
  ASSERT_EQ(out.size(), 1u);
  EXPECT_FLOAT_EQ(out[0], (0.3f + 0.6f + 0.9f) / 3.0f);
  EXPECT_EQ(resampler.pending(), 1u);
  EXPECT_EQ(resampler.position(), 0.0);
}

TEST(Resampler, SixteenKilohertzPassesSamplesThroughOneBehind) {
  de::Resampler resampler(16000);
  std::vector<float> out;
  // Each push emits all but the last sample, which waits for the next push.
  resampler.push(std::vector<float>{0.1f, -0.2f, 0.3f}, out);
  EXPECT_EQ(out, (std::vector<float>{0.1f, -0.2f}));
  resampler.push(std::vector<float>{0.4f}, out);
  EXPECT_EQ(out, (std::vector<float>{0.1f, -0.2f, 0.3f}));
}

TEST(Resampler, BelowSixteenKilohertzInterpolates) {
  de::Resampler resampler(8000);
  std::vector<float> out;
  // At 8 kHz each gap gets a linear midpoint: 0, 0.5, 1, 0.5, while the last 0.0 waits for more
  // input.
  resampler.push(std::vector<float>{0.0f, 1.0f, 0.0f}, out);
  EXPECT_EQ(out, (std::vector<float>{0.0f, 0.5f, 1.0f, 0.5f}));
}

TEST(Resampler, TonesKeepTheirPitchAndLevelAtEveryRate) {
  // One second of a 440 Hz tone at half scale, pushed in 40 ms blocks: about 16000 samples
  // out, 880 zero crossings, rms 0.3536 less the window's small loss at high rates.
  struct Case {
    // 0.5 amplitude gives rms 0.5/√2 ≈ 0.3536; 16 kHz passes samples through, so its band is
    // narrowest.
    double rate;
    float rms_low, rms_high;
  } cases[] = {
      {8000, 0.345f, 0.355f},  {11025, 0.345f, 0.355f}, {16000, 0.352f, 0.355f}, {22050, 0.350f, 0.355f},
      {44100, 0.350f, 0.355f}, {48000, 0.350f, 0.355f}, {96000, 0.345f, 0.355f},
  };
  for (const auto& c : cases) {
    const auto input = sine(c.rate, 440.0, 1.0, 0.5f);
    const auto out = resample(c.rate, input, static_cast<std::size_t>(c.rate * 0.04));
    EXPECT_NEAR(static_cast<double>(out.size()), 16000.0, 8.0) << c.rate;
    EXPECT_NEAR(zero_crossings(out), 880, 2) << c.rate;
    const float level = de::rms(out);
    EXPECT_GE(level, c.rms_low) << c.rate;
    EXPECT_LE(level, c.rms_high) << c.rate;
    // Block size does not change the result.
    const auto whole = resample(c.rate, input, input.size());
    ASSERT_EQ(whole.size(), out.size()) << c.rate;
    for (std::size_t i = 0; i < out.size(); ++i) ASSERT_NEAR(whole[i], out[i], 1e-5f) << c.rate << " at " << i;
  }
}

TEST(Level, Table) {
  struct Case {
    std::vector<float> samples;
    float level;
  } cases[] = {
      {{}, 0.0f},
      {std::vector<float>(640, 0.0f), 0.0f},
      {{1.0f, -1.0f, 1.0f, -1.0f}, 1.0f},
      {{0.01f, -0.01f}, 1.0f / 3.0f},
      {{0.1f, -0.1f}, 35.0f / 45.0f},
      {{0.0017782794f}, 0.0f},   // -55 dBFS
      {{0.31622776f}, 1.0f},     // -10 dBFS
      {{0.001f, 0.001f}, 0.0f},  // -60 dBFS
      {{0.5f, std::numeric_limits<float>::quiet_NaN()}, 0.0f},
      {{std::numeric_limits<float>::infinity()}, 1.0f},
  };
  // Empty input, a NaN and infinity land at 0, 0 and 1.
  for (const auto& c : cases) EXPECT_NEAR(de::level(c.samples), c.level, 1e-5f) << c.samples.size();
}
