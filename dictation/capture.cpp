#include "dictation/capture.hpp"

#include <alsa/asoundlib.h>
#include <fmt/format.h>
#include <poll.h>

#include <cerrno>
#include <chrono>
#include <mutex>
#include <optional>
#include <thread>

#include "core/say.hpp"
#include "dictation/resample.hpp"

namespace plasketon_dictation::engine {

namespace {

// Device-rate mono samples shared by the reading thread (appends) and the capture loop (takes).
struct RawBuffer {
  std::mutex mutex;
  std::vector<float> samples;
};

// The formats converted to float, in the order a device's default is chosen from.
constexpr snd_pcm_format_t converted_formats[] = {
    SND_PCM_FORMAT_FLOAT, SND_PCM_FORMAT_S16, SND_PCM_FORMAT_S32,     SND_PCM_FORMAT_U16,
    SND_PCM_FORMAT_S8,    SND_PCM_FORMAT_U8,  SND_PCM_FORMAT_FLOAT64,
};

// Short names of the formats, as reported for one that is not converted.
std::string format_name(snd_pcm_format_t format) {
  switch (format) {
    case SND_PCM_FORMAT_S8: return "i8";
    case SND_PCM_FORMAT_S16: return "i16";
    case SND_PCM_FORMAT_S32: return "i32";
    case SND_PCM_FORMAT_U8: return "u8";
    case SND_PCM_FORMAT_U16: return "u16";
    case SND_PCM_FORMAT_U32: return "u32";
    case SND_PCM_FORMAT_FLOAT: return "f32";
    case SND_PCM_FORMAT_FLOAT64: return "f64";
    case SND_PCM_FORMAT_S24:
    case SND_PCM_FORMAT_S24_3LE:
    case SND_PCM_FORMAT_S24_3BE:
    case SND_PCM_FORMAT_S24_BE: return "i24";
    case SND_PCM_FORMAT_U24:
    case SND_PCM_FORMAT_U24_3LE:
    case SND_PCM_FORMAT_U24_3BE:
    case SND_PCM_FORMAT_U24_BE: return "u24";
    default: break;
  }
  const char* name = snd_pcm_format_name(format);
  return name ? name : "unknown";
}

bool converted(snd_pcm_format_t format) {
  for (auto f : converted_formats)
    if (f == format) return true;
  return false;
}

std::string alsa_text(int err) { return snd_strerror(err); }

void discard_alsa_message(const char*, int, const char*, int, const char*, ...) {}

// alsa-lib prints its own diagnostics on standard error; the errors it returns are reported
// through ours instead.
void silence_alsa_messages() {
  static std::once_flag once;
  std::call_once(once, [] { snd_lib_error_set_handler(&discard_alsa_message); });
}

struct DeviceConfig {
  snd_pcm_format_t format = SND_PCM_FORMAT_UNKNOWN;
  unsigned channels = 1;
  unsigned rate = 48000;
};

// Appends the mono mix of one delivery to the raw buffer.
void deliver(RawBuffer& raw, snd_pcm_format_t format, const void* data, std::size_t count, unsigned channels) {
  std::lock_guard lock(raw.mutex);
  auto mix = [&]<class T>(T) { mix_to_mono(std::span(static_cast<const T*>(data), count), channels, raw.samples); };
  switch (format) {
    case SND_PCM_FORMAT_S8: mix(std::int8_t{}); break;
    case SND_PCM_FORMAT_S16: mix(std::int16_t{}); break;
    case SND_PCM_FORMAT_S32: mix(std::int32_t{}); break;
    case SND_PCM_FORMAT_U8: mix(std::uint8_t{}); break;
    case SND_PCM_FORMAT_U16: mix(std::uint16_t{}); break;
    case SND_PCM_FORMAT_FLOAT: mix(float{}); break;
    case SND_PCM_FORMAT_FLOAT64: mix(double{}); break;
    default: break;
  }
}

// An open capture stream on the default device. A reading thread of its own waits for the
// device and hands each delivery to the raw buffer; the stream is released by the destructor.
class InputStream {
 public:
  ~InputStream() {
    quit_ = true;
    if (reader_.joinable()) reader_.join();
    if (pcm_) {
      snd_pcm_drop(pcm_);
      snd_pcm_close(pcm_);
    }
  }

  // The default input device. It is opened without blocking, so a device held by another
  // program fails at once instead of waiting for it to be released.
  static std::expected<std::unique_ptr<InputStream>, Error> open_default() {
    silence_alsa_messages();
    std::unique_ptr<InputStream> stream(new InputStream);
    const int err = snd_pcm_open(&stream->pcm_, "default", SND_PCM_STREAM_CAPTURE, SND_PCM_NONBLOCK);
    if (err < 0) {
      stream->pcm_ = nullptr;
      if (err == -ENOENT || err == -ENODEV || err == -ENXIO)
        return std::unexpected(make_error(ErrorKind::NoMicrophone));
      return std::unexpected(make_error(ErrorKind::MicrophoneOpen, alsa_text(err)));
    }
    return stream;
  }

  // The device's default input configuration: the first converted format it offers (else the
  // first it offers at all), its smallest channel count and the rate nearest 48 kHz.
  std::expected<DeviceConfig, Error> default_config() {
    snd_pcm_hw_params_t* params;
    snd_pcm_hw_params_alloca(&params);
    int err = snd_pcm_hw_params_any(pcm_, params);
    if (err < 0) return std::unexpected(make_error(ErrorKind::MicrophoneOpen, alsa_text(err)));
    DeviceConfig config;
    for (auto format : converted_formats) {
      if (snd_pcm_hw_params_test_format(pcm_, params, format) == 0) {
        config.format = format;
        break;
      }
    }
    if (config.format == SND_PCM_FORMAT_UNKNOWN) {
      snd_pcm_format_mask_t* mask;
      snd_pcm_format_mask_alloca(&mask);
      snd_pcm_hw_params_get_format_mask(params, mask);
      for (int f = 0; f <= SND_PCM_FORMAT_LAST; ++f) {
        if (snd_pcm_format_mask_test(mask, static_cast<snd_pcm_format_t>(f))) {
          config.format = static_cast<snd_pcm_format_t>(f);
          break;
        }
      }
      if (config.format == SND_PCM_FORMAT_UNKNOWN)
        return std::unexpected(make_error(ErrorKind::MicrophoneOpen, "the device offers no sample format"));
    }
    err = snd_pcm_hw_params_get_channels_min(params, &config.channels);
    if (err < 0) return std::unexpected(make_error(ErrorKind::MicrophoneOpen, alsa_text(err)));
    unsigned rate = 48000;
    err = snd_pcm_hw_params_set_rate_near(pcm_, params, &rate, nullptr);
    if (err < 0) return std::unexpected(make_error(ErrorKind::MicrophoneOpen, alsa_text(err)));
    config.rate = rate;
    return config;
  }

  // Sets the device up for the configuration and starts the reading thread.
  std::expected<void, Error> build(const DeviceConfig& config, std::shared_ptr<RawBuffer> raw) {
    snd_pcm_hw_params_t* params;
    snd_pcm_hw_params_alloca(&params);
    int err = snd_pcm_hw_params_any(pcm_, params);
    if (err >= 0) err = snd_pcm_hw_params_set_access(pcm_, params, SND_PCM_ACCESS_RW_INTERLEAVED);
    if (err >= 0) err = snd_pcm_hw_params_set_format(pcm_, params, config.format);
    if (err >= 0) err = snd_pcm_hw_params_set_channels(pcm_, params, config.channels);
    if (err >= 0) err = snd_pcm_hw_params_set_rate(pcm_, params, config.rate, 0);
    if (err >= 0) {
      // Preferences only: a device that cannot meet them keeps its own sizes.
      unsigned buffer_time = 200000, period_time = 20000;
      snd_pcm_hw_params_set_buffer_time_near(pcm_, params, &buffer_time, nullptr);
      snd_pcm_hw_params_set_period_time_near(pcm_, params, &period_time, nullptr);
      err = snd_pcm_hw_params(pcm_, params);
    }
    if (err < 0) return std::unexpected(make_error(ErrorKind::MicrophoneOpen, alsa_text(err)));
    snd_pcm_uframes_t period = 0;
    snd_pcm_hw_params_get_period_size(params, &period, nullptr);
    period_frames_ = period > 0 ? period : 1024;
    format_ = config.format;
    channels_ = config.channels;
    raw_ = std::move(raw);
    try {
      reader_ = std::thread([this] { read_loop(); });
    } catch (const std::system_error& e) {
      return std::unexpected(make_error(ErrorKind::MicrophoneOpen, e.what()));
    }
    return {};
  }

  std::expected<void, Error> play() {
    const int err = snd_pcm_start(pcm_);
    if (err < 0) return std::unexpected(make_error(ErrorKind::MicrophoneStart, alsa_text(err)));
    started_ = true;
    return {};
  }

  // Why the device stopped delivering for good, once it has.
  std::optional<std::string> failure() {
    std::lock_guard lock(failure_mutex_);
    return failure_;
  }

 private:
  InputStream() = default;

  static void report(const std::string& text) { plasketon_core::say("plasketon: microphone error: {}", text); }

  void fail(const std::string& cause) {
    std::lock_guard lock(failure_mutex_);
    if (!failure_) failure_ = cause;
  }

  // Waits on the device's own descriptors, never longer than 50 ms at a time, so that a quit
  // request and a device that stops answering are both seen promptly; an error state ends the
  // loop with the failure recorded.
  void read_loop() {
    const std::size_t frame_bytes = static_cast<std::size_t>(snd_pcm_format_physical_width(format_) / 8) * channels_;
    std::vector<unsigned char> block(period_frames_ * frame_bytes);
    const int count = snd_pcm_poll_descriptors_count(pcm_);
    std::vector<pollfd> fds(count > 0 ? static_cast<std::size_t>(count) : 0);
    if (count <= 0 || snd_pcm_poll_descriptors(pcm_, fds.data(), static_cast<unsigned>(count)) != count) {
      report("the device has nothing to wait on");
      fail("the device has nothing to wait on");
      return;
    }
    while (!quit_) {
      if (!started_) {
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
        continue;
      }
      const int ready = ::poll(fds.data(), fds.size(), 50);
      if (quit_) break;
      if (ready < 0) {
        if (errno == EINTR) continue;
        if (!recover(-errno)) return;
        continue;
      }
      if (ready > 0) {
        unsigned short revents = 0;
        const int err = snd_pcm_poll_descriptors_revents(pcm_, fds.data(), fds.size(), &revents);
        if (err < 0) {
          if (!recover(err)) return;
          continue;
        }
        if (revents & (POLLERR | POLLNVAL | POLLHUP)) {
          if (!recover(state_error())) return;
          continue;
        }
      }
      // Asked every time, events or not: a device in an error state, or whose position fails,
      // reports it here.
      const snd_pcm_state_t state = snd_pcm_state(pcm_);
      if (state == SND_PCM_STATE_XRUN || state == SND_PCM_STATE_SUSPENDED || state == SND_PCM_STATE_DISCONNECTED) {
        if (!recover(state_error())) return;
        continue;
      }
      const snd_pcm_sframes_t available = snd_pcm_avail_update(pcm_);
      if (available < 0) {
        if (!recover(static_cast<int>(available))) return;
        continue;
      }
      if (static_cast<snd_pcm_uframes_t>(available) < period_frames_) continue;
      const snd_pcm_sframes_t frames = snd_pcm_readi(pcm_, block.data(), period_frames_);
      if (frames == -EAGAIN) continue;
      if (frames < 0) {
        if (!recover(static_cast<int>(frames))) return;
        continue;
      }
      failed_in_a_row_ = 0;
      deliver(*raw_, format_, block.data(), static_cast<std::size_t>(frames) * channels_, channels_);
    }
  }

  // The error that the device's state stands for.
  int state_error() {
    switch (snd_pcm_state(pcm_)) {
      case SND_PCM_STATE_XRUN: return -EPIPE;
      case SND_PCM_STATE_SUSPENDED: return -ESTRPIPE;
      case SND_PCM_STATE_DISCONNECTED: return -ENODEV;
      default: return -EIO;
    }
  }

  // Reports a stream error and brings the device back to capturing. False, with the failure
  // recorded, when it cannot be: an error that no restart mends (a device gone, an I/O error),
  // a restart that fails, or errors that keep coming with no audio in between.
  bool recover(int err) {
    report(alsa_text(err));
    if (++failed_in_a_row_ > 3) {
      fail(alsa_text(err));
      return false;
    }
    int again = snd_pcm_recover(pcm_, err, 1);
    if (again >= 0 && snd_pcm_state(pcm_) == SND_PCM_STATE_PREPARED) again = snd_pcm_start(pcm_);
    if (again < 0) {
      if (again != err) report(alsa_text(again));
      fail(alsa_text(err));
      return false;
    }
    return true;
  }

  snd_pcm_t* pcm_ = nullptr;
  snd_pcm_format_t format_ = SND_PCM_FORMAT_UNKNOWN;
  unsigned channels_ = 1;
  snd_pcm_uframes_t period_frames_ = 1024;
  std::shared_ptr<RawBuffer> raw_;
  std::atomic<bool> started_{false};
  std::atomic<bool> quit_{false};
  int failed_in_a_row_ = 0;
  std::mutex failure_mutex_;
  std::optional<std::string> failure_;
  std::thread reader_;
};

struct Opened {
  std::unique_ptr<InputStream> stream;
  unsigned rate;
};

std::expected<Opened, Error> open_microphone(const std::shared_ptr<RawBuffer>& raw) {
  auto stream = InputStream::open_default();
  if (!stream) return std::unexpected(stream.error());
  auto config = (*stream)->default_config();
  if (!config) return std::unexpected(config.error());
  if (!converted(config->format))
    return std::unexpected(make_error(ErrorKind::UnsupportedFormat, format_name(config->format)));
  if (config->channels == 0) config->channels = 1;
  if (auto built = (*stream)->build(*config, raw); !built) return std::unexpected(built.error());
  if (auto played = (*stream)->play(); !played) return std::unexpected(played.error());
  return Opened{std::move(*stream), config->rate};
}

// Moves the raw buffer's content into out, leaving the raw buffer empty.
void take(RawBuffer& raw, std::vector<float>& out) {
  out.clear();
  std::lock_guard lock(raw.mutex);
  out.swap(raw.samples);
}

}  // namespace

void capture(StopFlag stop, std::shared_ptr<SessionBuffer> buffer, EventSink sink, ReadySender ready,
             CaptureEndSender ended) {
  auto raw = std::make_shared<RawBuffer>();
  auto opened = open_microphone(raw);
  if (!opened) {
    ready.set_value(std::unexpected(opened.error()));
    return;
  }
  ready.set_value({});
  Resampler resampler(static_cast<double>(opened->rate));

  CaptureEnd failure;
  std::vector<float> taken;
  while (!stop->load()) {
    std::this_thread::sleep_for(std::chrono::milliseconds(40));
    take(*raw, taken);
    sink(Event::level(level(taken)));
    {
      std::lock_guard lock(buffer->mutex);
      resampler.push(taken, buffer->samples);
    }
    if (auto cause = opened->stream->failure()) {
      failure = make_error(ErrorKind::MicrophoneFailed, *cause);
      stop->store(true);
    }
  }

  take(*raw, taken);
  {
    std::lock_guard lock(buffer->mutex);
    resampler.push(taken, buffer->samples);
  }
  ended.set_value(std::move(failure));
  opened->stream.reset();
}

}  // namespace plasketon_dictation::engine
