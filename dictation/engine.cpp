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

Dictation::~Dictation() {
  stop();
  std::list<Threads> all;
  {
    std::lock_guard lock(owned_mutex_);
    all.swap(owned_);
  }
  // Every session's flag is set now (a session leaves the slot only through a stop): the
  // threads end by themselves, and each jthread joins its own as the list goes.
}

std::expected<void, Error> Dictation::add(Threads& group, std::function<void()> body) {
  auto running = group.running;
  ++*running;
  try {
    group.threads.emplace_back([running, body = std::move(body)] {
      body();
      --*running;
    });
  } catch (const std::system_error& e) {
    --*running;
    return std::unexpected(make_error(ErrorKind::Thread, e.what()));
  }
  return {};
}

void Dictation::own(Threads group) {
  if (group.threads.empty()) return;
  std::lock_guard lock(owned_mutex_);
  owned_.push_back(std::move(group));
}

void Dictation::reap() {
  std::list<Threads> ended;
  {
    std::lock_guard lock(owned_mutex_);
    for (auto at = owned_.begin(); at != owned_.end();) {
      auto next = std::next(at);
      if (at->running->load() == 0) ended.splice(ended.end(), owned_, at);
      at = next;
    }
  }
  // Joined here, outside the lock, as the list goes: a thread whose body has returned may
  // still take a moment to end.
}

void Dictation::warm() {
  const auto checked = this->model_path();
  if (!checked || !installed(*checked)) return;
  const auto& model_path = *checked;
  reap();
  Threads preload;
  // Without a thread there is no preload; the first session loads the model instead.
  (void)add(preload, [cache = cache_, model_path] {
    name_this_thread("dictation-warm");
    if (auto loaded = load_model(*cache, model_path); !loaded)
      plasketon_core::say("plasketon: {}", loaded.error().text());
  });
  own(std::move(preload));
}

std::expected<void, Error> Dictation::start(EventSink sink, std::optional<std::uint64_t> stops) {
  const auto stops_all = stops.value_or(stops_all_.load());
  stop();
  reap();
  const auto checked = this->model_path();
  if (!checked) return std::unexpected(checked.error());
  const auto& model_path = *checked;
  if (!installed(model_path)) return std::unexpected(make_error(ErrorKind::ModelMissing));

  auto flag = std::make_shared<std::atomic<bool>>(false);
  auto buffer = std::make_shared<SessionBuffer>();
  auto ready_sender = std::make_shared<ReadySender>();
  auto ready = ready_sender->get_future();
  auto end_sender = std::make_shared<CaptureEndSender>();
  auto capture_end = std::make_shared<std::future<CaptureEnd>>(end_sender->get_future());

  // The session owns both of its threads; it is joined once both have ended.
  Threads session;
  if (auto started = add(session,
                         [flag, buffer, sink, ready_sender, end_sender] {
                           name_this_thread("dictation-mic");
                           capture(flag, buffer, sink, std::move(*ready_sender), std::move(*end_sender));
                         });
      !started) {
    return std::unexpected(started.error());
  }

  Ready report;
  try {
    report = ready.get();
  } catch (const std::future_error&) {
    report = std::unexpected(make_error(ErrorKind::MicrophoneStopped));
  }
  if (!report) {
    // The microphone thread has ended (or is about to): joined as the session goes.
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

  // The recognition thread waits for the end of the microphone's capture. When it cannot be
  // started, the microphone thread runs on until the session is stopped.
  auto started = add(session, [cache = cache_, model_path, sink, flag, capture_end, buffer] {
    recognise(cache, model_path, sink, flag, std::move(*capture_end), buffer);
  });
  own(std::move(session));
  if (!started) return std::unexpected(started.error());
  return {};
}

}  // namespace plasketon_dictation::engine
