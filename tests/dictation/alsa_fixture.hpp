#pragma once
// Points ALSA's "default" capture device at the test plugin, playing a raw file of our own in
// real time. The configuration replaces ALSA's global one for this process while in scope.
#include <alsa/asoundlib.h>

#include <cstdint>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "testkit.hpp"

namespace alsa_fixture {

struct Device {
  std::string format = "FLOAT_LE";  // ALSA's name: S8, U8, S16_LE, U16_LE, S32_LE, FLOAT_LE, FLOAT64_LE, S24_LE…
  unsigned rate = 16000;
  unsigned channels = 1;
  std::string fail = "none";  // "open", "busy", "start"; while capturing "gone", "io", "broken", "overrun"
  long fail_after_ms = 800;   // when a failure while capturing begins, after the start
  long open_delay_ms = 0;     // how long opening the device takes
  bool defined = true;        // false: no "default" device at all
};

// Interleaved samples in the file's own format.
template <class T>
std::string raw(const std::vector<T>& samples) {
  return std::string(reinterpret_cast<const char*>(samples.data()), samples.size() * sizeof(T));
}

class Scope {
 public:
  Scope(const Device& device, const std::string& audio)
      : config_(dir_ / "asound.conf"), env_("ALSA_CONFIG_PATH", config_.string()) {
    testkit::write_file(dir_ / "audio.raw", audio);
    std::string text = fmt::format("pcm_type.plasketon_test {{ lib \"{}\" }}\n", PLASKETON_ALSA_TEST_DEVICE);
    if (device.defined) {
      text += fmt::format(
          "pcm.!default {{ type plasketon_test file \"{}\" format \"{}\" rate {} channels {} fail \"{}\" "
          "fail_after {} open_delay {} }}\n",
          (dir_ / "audio.raw").string(), device.format, device.rate, device.channels, device.fail, device.fail_after_ms,
          device.open_delay_ms);
    }
    testkit::write_file(config_, text);
    // alsa-lib keeps the configuration it read last; make it read ours.
    snd_config_update_free_global();
  }
  ~Scope() { snd_config_update_free_global(); }

 private:
  testkit::TempDir dir_;
  std::filesystem::path config_;
  testkit::ScopedEnv env_;
};

}  // namespace alsa_fixture
