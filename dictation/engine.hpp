#pragma once
// The dictation engine: the one application-wide object behind the dictation commands. It
// reports whether the speech model is installed, starts and stops sessions (a microphone
// thread and a recognition thread each) and preloads the model after a download. It owns every
// thread it starts and joins it: a session's once both of its threads have ended (when the
// next session starts), the rest at its own end.
#include <atomic>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <list>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>

#include <sys/types.h>
#include <unistd.h>

#include "dictation/error.hpp"
#include "dictation/recognise.hpp"
#include "dictation/session.hpp"

namespace plasketon_dictation::engine {

// The reply of "dictation_status".
struct Status {
  bool model_installed = false;
  // {"available":true,"reason":null,"model_installed":…,"model_bytes":190098681}
  nlohmann::ordered_json json() const;
};

class Dictation {
 public:
  // private_folder: the models folder is the shared temporary folder's, trusted only while it
  // belongs to `owner` and no other user can write to it (model::locate); a model
  // in it counts as missing otherwise, for the status, the start, the preload and the download.
  explicit Dictation(std::filesystem::path models_folder, bool private_folder = false, uid_t owner = ::geteuid());
  // Stops the running session and waits for every thread: each session sends its "end" first.
  ~Dictation();
  Dictation(const Dictation&) = delete;
  Dictation& operator=(const Dictation&) = delete;

  const std::filesystem::path& models_folder() const { return models_folder_; }
  bool private_folder() const { return private_folder_; }
  uid_t owner() const { return owner_; }

  Status status() const;
  // Tells the running session, if any, to finish; does not wait for it.
  void stop();
  // Tells the running session and a session still starting (its microphone still opening) to
  // finish, the latter as soon as it has started: for when whoever asked for them is gone. Does
  // not wait for them.
  void stop_all();
  // Preloads the model on a background thread when the file is there.
  void warm();
  // How many times stop_all has run: a caller that decides to start a session reads it first and
  // passes it to start, so that a stop_all between its decision and the start ends that session.
  std::uint64_t stops() const { return stops_all_.load(); }
  // Starts a session whose messages go to sink; returns once the microphone has reported. A
  // stop_all after `stops` was read (now, when none is given) ends the session at once.
  std::expected<void, Error> start(EventSink sink, std::optional<std::uint64_t> stops = std::nullopt);

 private:
  // Threads started together and joined together once all of them have ended: a session's
  // microphone and recognition threads, or a preload.
  struct Threads {
    std::shared_ptr<std::atomic<int>> running = std::make_shared<std::atomic<int>>(0);
    std::list<std::jthread> threads;
  };

  // The model path, or why the folder that holds it cannot be trusted.
  std::expected<std::filesystem::path, Error> model_path() const;
  // Starts body as one of the group's threads; the thread-creation error otherwise.
  static std::expected<void, Error> add(Threads& group, std::function<void()> body);
  // Keeps the group until its threads have ended.
  void own(Threads group);
  // Joins the groups whose threads have all ended.
  void reap();

  std::filesystem::path models_folder_;
  bool private_folder_;
  uid_t owner_;
  std::shared_ptr<ModelCache> cache_;
  std::mutex slot_mutex_;
  StopFlag slot_;
  // How many times stop_all() was called: a start that sees it change ends its session at once.
  std::atomic<std::uint64_t> stops_all_{0};
  std::mutex owned_mutex_;
  std::list<Threads> owned_;
};

}  // namespace plasketon_dictation::engine
