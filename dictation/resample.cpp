/*
 * Converts microphone audio to 16 kHz and reports a block's level. Resampler::push appends input
 * to pending_ and walks a fractional read position through it by step_ device samples per output.
 * Each output blends the means of two windows that start one sample apart. Consumed samples are
 * then erased and the position moved back by the same count, so it stays relative to the front of
 * pending_ between calls.
 */
#include "dictation/resample.hpp"

#include <algorithm>
#include <cmath>

namespace plasketon_dictation::engine {

namespace {

float window_mean(const std::vector<float>& samples, std::size_t start, std::size_t window) {
  float sum = 0.0f;
  for (std::size_t k = start; k < start + window; ++k) sum += samples[k];
  return sum / static_cast<float>(window);
}

}  // namespace

Resampler::Resampler(double device_rate) : step_(device_rate / 16000.0) {}

void Resampler::push(std::span<const float> input, std::vector<float>& output) {
  const double rounded = std::round(step_);
  // The window is step_ rounded, and never below 1: 48 kHz gives step 3 and window 3, while 8 kHz
  // gives step 0.5 and window 1.
  const std::size_t window = rounded < 1.0 ? 1 : static_cast<std::size_t>(rounded);
  pending_.insert(pending_.end(), input.begin(), input.end());

  auto i = static_cast<std::size_t>(position_);
  // The second window covers i + 1 through i + window, so this bound keeps both windows inside
  // pending_.
  while (i + window < pending_.size()) {
    const float a = window_mean(pending_, i, window);
    const float b = window_mean(pending_, i + 1, window);
    // For example, position 2.25 gives i = 2 and frac 0.25, so the output is 0.75 a + 0.25 b.
    const auto frac = static_cast<float>(position_ - static_cast<double>(i));
    output.push_back(a * (1.0f - frac) + b * frac);
    position_ += step_;
    i = static_cast<std::size_t>(position_);
  }

  const std::size_t consumed = std::min(i, pending_.size());
  pending_.erase(pending_.begin(), pending_.begin() + static_cast<std::ptrdiff_t>(consumed));
  // Only whole samples are erased, so the fractional part of the position carries over to the next
  // push.
  position_ -= static_cast<double>(consumed);
}

float rms(std::span<const float> samples) {
  if (samples.empty()) return 0.0f;
  float sum = 0.0f;
  for (float s : samples) sum += s * s;
  return std::sqrt(sum / static_cast<float>(samples.size()));
}

float level(std::span<const float> samples) {
  if (samples.empty()) return 0.0f;
  // The floor of 0.00001 (-100 dB) keeps log10 away from zero.
  const float db = 20.0f * std::log10(std::max(rms(samples), 0.00001f));
  // A device that delivers NaN reads as silence.
  if (std::isnan(db)) return 0.0f;
  // For example, -32.5 dB maps to (−32.5 + 55) / 45 = 0.5.
  return std::clamp((db + 55.0f) / 45.0f, 0.0f, 1.0f);
}

}  // namespace plasketon_dictation::engine
