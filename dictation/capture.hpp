#pragma once
// The microphone thread of a session: captures the default ALSA input, mixes it to mono,
// reports the level every 40 ms and resamples to 16 kHz into the session buffer.
#include <cstdint>
#include <span>
#include <string_view>
#include <vector>

#include "dictation/session.hpp"

namespace plasketon_dictation::engine {

// The sample formats the capture converts to 32-bit float.
inline float to_float(std::int8_t x) { return static_cast<float>(x) / 128.0f; }
inline float to_float(std::int16_t x) { return static_cast<float>(x) / 32768.0f; }
inline float to_float(std::int32_t x) { return static_cast<float>(x) / 2147483648.0f; }
inline float to_float(std::uint8_t x) { return (static_cast<float>(x) - 128.0f) / 128.0f; }
inline float to_float(std::uint16_t x) { return (static_cast<float>(x) - 32768.0f) / 32768.0f; }
inline float to_float(float x) { return x; }
inline float to_float(double x) { return static_cast<float>(x); }

// Appends one mono sample per frame of interleaved samples: the sum of the frame's converted
// samples (in order, in 32-bit float) divided by the channel count. A channel count of 0 is
// taken as 1; a short last frame still divides by the channel count.
template <class T>
void mix_to_mono(std::span<const T> samples, unsigned channels, std::vector<float>& out) {
  if (channels == 0) channels = 1;
  for (std::size_t start = 0; start < samples.size(); start += channels) {
    const std::size_t end = std::min(samples.size(), start + channels);
    float sum = 0.0f;
    for (std::size_t k = start; k < end; ++k) sum += to_float(samples[k]);
    out.push_back(sum / static_cast<float>(channels));
  }
}

// The microphone thread's body: sends exactly one report on ready (success, or the opening
// error, after which it returns); then captures until the stop flag is set, flushes the last
// audio into the buffer, tells how the capture ended and closes the device. A device that
// fails for good while capturing sets the stop flag itself and ends the capture with its failure.
void capture(StopFlag stop, std::shared_ptr<SessionBuffer> buffer, EventSink sink, ReadySender ready,
             CaptureEndSender ended);

}  // namespace plasketon_dictation::engine
