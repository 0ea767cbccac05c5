#include "dictation/engine.hpp"

#include <fmt/format.h>

#include <future>
#include <system_error>
#include <thread>
#include <utility>

#include "core/say.hpp"
#include "dictation/capture.hpp"
#include "dictation/model.hpp"

namespace plasketon_dictation::engine {

namespace {

bool installed(const std::filesystem::path& model_path) {
  std::error_code ec;
  return std::filesystem::is_regular_file(model_path, ec);
}

}  // namespace

nlohmann::ordered_json Status::json() const {
  nlohmann::ordered_json reply;
  reply["available"] = true;
  reply["reason"] = nullptr;
  reply["model_installed"] = model_installed;
  reply["model_bytes"] = model::assumed_size;
  return reply;
}

Dictation::Dictation(std::filesystem::path models_folder, bool private_folder, uid_t owner)
    : models_folder_(std::move(models_folder)),
      private_folder_(private_folder),
      owner_(owner),
      cache_(std::make_shared<ModelCache>()) {}

std::expected<std::filesystem::path, Error> Dictation::model_path() const {
  auto where = model::locate(models_folder_, private_folder_, owner_);
  if (!where) return std::unexpected(where.error());
  return std::move(where->model);
}

Status Dictation::status() const {
  const auto path = model_path();
  return Status{path && installed(*path)};
}

void Dictation::stop() {
  StopFlag flag;
  {
    std::lock_guard lock(slot_mutex_);
    flag = std::move(slot_);
    slot_.reset();
  }
  if (flag) flag->store(true);
}

void Dictation::stop_all() {
  // Counted before the slot is emptied: a start stores its session only while the count is the
  // one it began with, under the slot's lock, so either this stop takes the session or the start
  // sees the count changed.
  stops_all_.fetch_add(1);
  stop();
}

void Dictation::warm() {
  const auto checked = this->model_path();
  if (!checked || !installed(*checked)) return;
  const auto& model_path = *checked;
  try {
    std::thread([cache = cache_, model_path] {
      name_this_thread("dictation-warm");
      if (auto loaded = load_model(*cache, model_path); !loaded)
        plasketon_core::say("plasketon: {}", loaded.error().text());
    }).detach();
  } catch (const std::system_error&) {
    // Without a thread there is no preload; the first session loads the model instead.
  }
}

std::expected<void, Error> Dictation::start(EventSink sink) {
  stop();
  const auto stops_all = stops_all_.load();
  const auto checked = this->model_path();
  if (!checked) return std::unexpected(checked.error());
  const auto& model_path = *checked;
  if (!installed(model_path)) return std::unexpected(make_error(ErrorKind::ModelMissing));

  auto flag = std::make_shared<std::atomic<bool>>(false);
  auto buffer = std::make_shared<SessionBuffer>();
  ReadySender ready_sender;
  auto ready = ready_sender.get_future();
  CaptureEndSender end_sender;
  auto capture_end = end_sender.get_future();

  std::thread microphone;
  try {
    microphone =
        std::thread([flag, buffer, sink, sender = std::move(ready_sender), ended = std::move(end_sender)]() mutable {
          name_this_thread("dictation-mic");
          capture(flag, buffer, sink, std::move(sender), std::move(ended));
        });
  } catch (const std::system_error& e) {
    return std::unexpected(make_error(ErrorKind::Thread, e.what()));
  }

  Ready report;
  try {
    report = ready.get();
  } catch (const std::future_error&) {
    report = std::unexpected(make_error(ErrorKind::MicrophoneStopped));
  }
  if (!report) {
    microphone.join();
    return std::unexpected(report.error());
  }

  StopFlag replaced;
  bool stopped_meanwhile = false;
  {
    std::lock_guard lock(slot_mutex_);
    stopped_meanwhile = stops_all_.load() != stops_all;
    if (!stopped_meanwhile) replaced = std::exchange(slot_, flag);
  }
  if (replaced) replaced->store(true);
  // Its session ends at once: the stream still ends with its final text and "end".
  if (stopped_meanwhile) flag->store(true);

  // The recognition thread owns the microphone thread's handle and waits for the end of its
  // capture. When it cannot be started, the microphone thread runs on until the session is
  // stopped.
  auto handle = std::make_shared<std::thread>(std::move(microphone));
  auto end = std::make_shared<std::future<CaptureEnd>>(std::move(capture_end));
  try {
    std::thread([cache = cache_, model_path, sink, flag, handle, end, buffer] {
      recognise(cache, model_path, sink, flag, std::move(*handle), std::move(*end), buffer);
    }).detach();
  } catch (const std::system_error& e) {
    if (handle->joinable()) handle->detach();
    return std::unexpected(make_error(ErrorKind::Thread, e.what()));
  }
  return {};
}

}  // namespace plasketon_dictation::engine
