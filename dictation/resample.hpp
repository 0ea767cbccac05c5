#pragma once
// Resampling of the microphone's audio to 16 kHz, and the input level shown while capturing.
#include <span>
#include <vector>

namespace plasketon_dictation::engine {

// Brings device-rate mono audio to 16 kHz: each output sample interpolates between the means
// of two overlapping windows of about one output period, so higher rates are averaged down
// and lower rates are interpolated up.
class Resampler {
 public:
  explicit Resampler(double device_rate);

  // Consumes input and appends the 16 kHz samples that are ready to output; samples that are
  // still needed for later outputs stay pending.
  void push(std::span<const float> input, std::vector<float>& output);

  std::size_t pending() const { return pending_.size(); }
  double position() const { return position_; }

 private:
  std::vector<float> pending_;
  double step_;
  double position_ = 0.0;
};

// The level of a block of samples from 0 to 1: -55 dBFS and quieter read 0, -10 dBFS and louder
// read 1; an empty block reads 0.
float level(std::span<const float> samples);

// sqrt(sum of the squares / count) in 32-bit float; 0 for no samples.
float rms(std::span<const float> samples);

}  // namespace plasketon_dictation::engine
