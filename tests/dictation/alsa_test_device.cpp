// An ALSA capture device for tests (alsa-lib's external-plugin interface): plays a raw file of
// interleaved samples in real time, in one format, rate and channel count, then silence.
// It can also refuse to open or to start, or fail while capturing: from fail_after
// milliseconds after the start its position callback reports the device gone ("gone",
// -ENODEV), an I/O error ("io", -EIO) or a broken stream ("broken", -EPIPE) for good, or one
// overrun ("overrun", -EPIPE once). Configured, for example, as
//
//   pcm_type.plasketon_test { lib "/path/libasound_module_pcm_plasketon_test.so" }
//   pcm.!default { type plasketon_test file "/tmp/x.raw" format "S16_LE" rate 48000
//                  channels 2 fail "none" }   # or "open", "busy", "start", "gone"...
//   (with, for the failures while capturing, fail_after 800; and open_delay 1000 to open a
//   second late, as a device that is slow to answer does)
#include <alsa/asoundlib.h>
#include <alsa/pcm_external.h>
#include <sys/timerfd.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <ctime>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

namespace {

struct Device {
  snd_pcm_ioplug_t io{};
  int timer = -1;
  std::vector<unsigned char> data;
  std::size_t offset = 0;  // bytes of data already delivered
  snd_pcm_format_t format = SND_PCM_FORMAT_S16_LE;
  unsigned rate = 48000;
  unsigned channels = 1;
  bool fail_start = false;
  int fail_running = 0;    // the error the position reports once failing, 0 for none
  bool fail_once = false;  // report it once only (an overrun)
  bool failed = false;     // reported at least once
  long fail_after_ms = 800;
  timespec started{};
  timespec first_start{};
  snd_pcm_uframes_t produced = 0;  // frames made available since the start
};

std::size_t frame_bytes(const Device& d) {
  return static_cast<std::size_t>(snd_pcm_format_physical_width(d.format) / 8) * d.channels;
}

double seconds_since(const timespec& then) {
  timespec now{};
  clock_gettime(CLOCK_MONOTONIC, &now);
  return static_cast<double>(now.tv_sec - then.tv_sec) + static_cast<double>(now.tv_nsec - then.tv_nsec) / 1e9;
}

snd_pcm_uframes_t elapsed_frames(const Device& d) {
  return static_cast<snd_pcm_uframes_t>(seconds_since(d.started) * d.rate);
}

int on_start(snd_pcm_ioplug_t* io) {
  auto* d = static_cast<Device*>(io->private_data);
  if (d->fail_start) return -EIO;
  clock_gettime(CLOCK_MONOTONIC, &d->started);
  // A restart after an overrun keeps the first start's time, so the failure time stays put.
  if (d->first_start.tv_sec == 0 && d->first_start.tv_nsec == 0) d->first_start = d->started;
  d->produced = 0;
  const long period_ns = static_cast<long>(1e9 * static_cast<double>(io->period_size) / d->rate);
  itimerspec spec{};
  spec.it_interval.tv_sec = period_ns / 1000000000;
  spec.it_interval.tv_nsec = period_ns % 1000000000;
  spec.it_value = spec.it_interval;
  timerfd_settime(d->timer, 0, &spec, nullptr);
  return 0;
}

int on_stop(snd_pcm_ioplug_t* io) {
  auto* d = static_cast<Device*>(io->private_data);
  itimerspec spec{};
  timerfd_settime(d->timer, 0, &spec, nullptr);
  return 0;
}

snd_pcm_sframes_t on_pointer(snd_pcm_ioplug_t* io) {
  auto* d = static_cast<Device*>(io->private_data);
  if (io->state != SND_PCM_STATE_RUNNING) return static_cast<snd_pcm_sframes_t>(d->produced % io->buffer_size);
  if (d->fail_running && !(d->fail_once && d->failed) &&
      seconds_since(d->first_start) * 1000.0 >= static_cast<double>(d->fail_after_ms)) {
    d->failed = true;
    // A device that is gone is marked disconnected, as the kernel marks an unplugged one, and
    // its position stands still (an error here would read as an overrun).
    if (d->fail_running == ENODEV) {
      snd_pcm_ioplug_set_state(io, SND_PCM_STATE_DISCONNECTED);
      return static_cast<snd_pcm_sframes_t>(d->produced % io->buffer_size);
    }
    return -d->fail_running;
  }
  // Never run more than a buffer ahead of what the reader has taken, less one frame: the
  // position is reported modulo the buffer size, so a reader a whole buffer behind (one that
  // slept through a buffer's time on a busy machine) would see it unchanged, nothing to read,
  // and the device would stand at that position for good.
  const snd_pcm_uframes_t limit = io->appl_ptr + io->buffer_size - 1;
  d->produced = std::min<snd_pcm_uframes_t>(elapsed_frames(*d), limit);
  return static_cast<snd_pcm_sframes_t>(d->produced % io->buffer_size);
}

snd_pcm_sframes_t on_transfer(snd_pcm_ioplug_t* io, const snd_pcm_channel_area_t* areas, snd_pcm_uframes_t offset,
                              snd_pcm_uframes_t size) {
  auto* d = static_cast<Device*>(io->private_data);
  const std::size_t bytes = frame_bytes(*d);
  auto* dst = static_cast<unsigned char*>(areas[0].addr) + (areas[0].first + offset * areas[0].step) / 8;
  const std::size_t want = size * bytes;
  const std::size_t have = d->offset < d->data.size() ? std::min(want, d->data.size() - d->offset) : 0;
  if (have) std::memcpy(dst, d->data.data() + d->offset, have);
  d->offset += have;
  if (have < want)
    snd_pcm_format_set_silence(d->format, dst + have, static_cast<unsigned>((want - have) / bytes * d->channels));
  return static_cast<snd_pcm_sframes_t>(size);
}

int on_poll_revents(snd_pcm_ioplug_t* io, struct pollfd* pfd, unsigned int nfds, unsigned short* revents) {
  auto* d = static_cast<Device*>(io->private_data);
  if (nfds == 1 && (pfd[0].revents & POLLIN)) {
    std::uint64_t ticks;
    (void)!::read(d->timer, &ticks, sizeof ticks);
  }
  if (io->state == SND_PCM_STATE_DISCONNECTED) {
    *revents = POLLERR;
    return 0;
  }
  *revents = snd_pcm_avail_update(io->pcm) >= static_cast<snd_pcm_sframes_t>(io->period_size) ? POLLIN : 0;
  return 0;
}

int on_close(snd_pcm_ioplug_t* io) {
  auto* d = static_cast<Device*>(io->private_data);
  if (d->timer >= 0) ::close(d->timer);
  delete d;
  return 0;
}

const snd_pcm_ioplug_callback_t callbacks = [] {
  snd_pcm_ioplug_callback_t c{};
  c.start = on_start;
  c.stop = on_stop;
  c.pointer = on_pointer;
  c.transfer = on_transfer;
  c.poll_revents = on_poll_revents;
  c.close = on_close;
  return c;
}();

}  // namespace

extern "C" SND_PCM_PLUGIN_DEFINE_FUNC(plasketon_test) {
  (void)root;
  if (stream != SND_PCM_STREAM_CAPTURE) return -EINVAL;
  std::string file, format = "S16_LE", fail = "none";
  long rate = 48000, channels = 1, fail_after = 800, open_delay = 0;
  snd_config_iterator_t i, next;
  snd_config_for_each(i, next, conf) {
    snd_config_t* n = snd_config_iterator_entry(i);
    const char* id = nullptr;
    if (snd_config_get_id(n, &id) < 0) continue;
    std::string key = id;
    const char* text = nullptr;
    if (key == "comment" || key == "type" || key == "hint") continue;
    if (key == "file" && snd_config_get_string(n, &text) >= 0)
      file = text;
    else if (key == "format" && snd_config_get_string(n, &text) >= 0)
      format = text;
    else if (key == "fail" && snd_config_get_string(n, &text) >= 0)
      fail = text;
    else if (key == "rate")
      snd_config_get_integer(n, &rate);
    else if (key == "channels")
      snd_config_get_integer(n, &channels);
    else if (key == "fail_after")
      snd_config_get_integer(n, &fail_after);
    else if (key == "open_delay")
      snd_config_get_integer(n, &open_delay);
  }
  if (open_delay > 0) ::usleep(static_cast<useconds_t>(open_delay) * 1000);
  if (fail == "open") return -EACCES;
  if (fail == "busy") return -EBUSY;

  auto* d = new Device;
  d->format = snd_pcm_format_value(format.c_str());
  d->rate = static_cast<unsigned>(rate);
  d->channels = static_cast<unsigned>(channels);
  d->fail_start = fail == "start";
  d->fail_running = fail == "gone" ? ENODEV : fail == "io" ? EIO : fail == "broken" || fail == "overrun" ? EPIPE : 0;
  d->fail_once = fail == "overrun";
  d->fail_after_ms = fail_after;
  if (!file.empty()) {
    std::ifstream in(file, std::ios::binary);
    d->data.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  }
  d->timer = timerfd_create(CLOCK_MONOTONIC, TFD_NONBLOCK | TFD_CLOEXEC);
  d->io.version = SND_PCM_IOPLUG_VERSION;
  d->io.name = "plasketon test capture";
  d->io.callback = &callbacks;
  d->io.private_data = d;
  d->io.poll_fd = d->timer;
  d->io.poll_events = POLLIN;
  d->io.mmap_rw = 0;
  int err = snd_pcm_ioplug_create(&d->io, name, stream, mode);
  if (err < 0) {
    ::close(d->timer);
    delete d;
    return err;
  }
  const unsigned int access[] = {SND_PCM_ACCESS_RW_INTERLEAVED};
  const unsigned int formats[] = {static_cast<unsigned>(d->format)};
  const unsigned bytes = static_cast<unsigned>(frame_bytes(*d));
  // Each step's result is kept: the first that fails is the answer.
  const auto failed = [&err](int result) {
    err = result;
    return result < 0;
  };
  if (failed(snd_pcm_ioplug_set_param_list(&d->io, SND_PCM_IOPLUG_HW_ACCESS, 1, access)) ||
      failed(snd_pcm_ioplug_set_param_list(&d->io, SND_PCM_IOPLUG_HW_FORMAT, 1, formats)) ||
      failed(snd_pcm_ioplug_set_param_minmax(&d->io, SND_PCM_IOPLUG_HW_CHANNELS, d->channels, d->channels)) ||
      failed(snd_pcm_ioplug_set_param_minmax(&d->io, SND_PCM_IOPLUG_HW_RATE, d->rate, d->rate)) ||
      failed(snd_pcm_ioplug_set_param_minmax(&d->io, SND_PCM_IOPLUG_HW_PERIOD_BYTES, 64 * bytes, 65536 * bytes)) ||
      failed(snd_pcm_ioplug_set_param_minmax(&d->io, SND_PCM_IOPLUG_HW_BUFFER_BYTES, 128 * bytes, 262144 * bytes)) ||
      failed(snd_pcm_ioplug_set_param_minmax(&d->io, SND_PCM_IOPLUG_HW_PERIODS, 2, 64))) {
    snd_pcm_ioplug_delete(&d->io);
    return err;
  }
  *pcmp = d->io.pcm;
  return 0;
}

extern "C" {
SND_PCM_PLUGIN_SYMBOL(plasketon_test);
}
