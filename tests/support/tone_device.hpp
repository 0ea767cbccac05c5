#pragma once
// ALSA's "default" capture device as the project's test plugin playing a 300 Hz tone for a given
// time (mono, 16 kHz, 32-bit float), then silence: what a program started with ALSA_CONFIG_PATH
// set to the returned file hears from its microphone.
#include <cmath>
#include <filesystem>
#include <numbers>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "testkit.hpp"

namespace testkit {

inline std::filesystem::path tone_device(const TempDir& dir, float seconds) {
  std::vector<float> samples(static_cast<std::size_t>(seconds * 16000));
  for (std::size_t i = 0; i < samples.size(); ++i)
    samples[i] = 0.3f * std::sin(2.0f * std::numbers::pi_v<float> * 300.0f * static_cast<float>(i) / 16000.0f);
  write_file(dir / "audio.raw",
             std::string(reinterpret_cast<const char*>(samples.data()), samples.size() * sizeof(float)));
  const auto plugin = build_dir() / "tests" / "dictation" / "libasound_module_pcm_plasketon_test.so";
  write_file(dir / "asound.conf",
             fmt::format("pcm_type.plasketon_test {{ lib \"{}\" }}\n"
                         "pcm.!default {{ type plasketon_test file \"{}\" format \"FLOAT_LE\" rate 16000 "
                         "channels 1 fail \"none\" }}\n",
                         plugin.string(), (dir / "audio.raw").string()));
  return dir / "asound.conf";
}

}  // namespace testkit
