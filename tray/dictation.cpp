#include "tray/dictation.hpp"

#include <cstdlib>

#include <nlohmann/json.hpp>

#include "core/paths.hpp"
#include "dictation/model.hpp"
#include "shell/app.hpp"
#include "tray/quick.hpp"

namespace plasketon_tray::dictation {

namespace de = plasketon_dictation::engine;

namespace {

constexpr const char* kNotShown = "dictation needs the quick note shown";

}  // namespace

ModelsFolder models_folder() {
  if (auto data = plasketon_core::paths::data_dir()) return {*data / "models", false};
  const char* tmp = std::getenv("TMPDIR");
  const std::filesystem::path temporary = tmp && *tmp ? tmp : "/tmp";
  return {temporary / "models", true};
}

std::shared_ptr<Dictation> create() {
  auto folder = models_folder();
  return std::make_shared<Dictation>(folder.path, folder.temporary);
}

std::expected<void, std::string> dictation_start(Dictation& engine, plasketon_shell::Channel events,
                                                 std::optional<std::uint64_t> stops) {
  // Each message goes to the page as it comes; one that cannot be sent is dropped and the
  // session carries on.
  de::EventSink sink = [events = std::move(events)](de::Event event) { (void)events.send(event.json()); };
  if (auto started = engine.start(std::move(sink), stops); !started) return std::unexpected(started.error().text());
  return {};
}

std::expected<void, std::string> dictation_download(Dictation& engine, plasketon_shell::Channel progress) {
  auto options = plasketon_dictation::model::default_options();
  options.private_folder = engine.private_folder();
  options.owner = engine.owner();
  auto done = plasketon_dictation::model::download(
      engine.models_folder(),
      [&progress](std::uint64_t written, std::uint64_t total) {
        (void)progress.send(nlohmann::json::array({written, total}));
      },
      options);
  if (!done) return std::unexpected(done.error().text());
  engine.warm();
  return {};
}

void add_commands(plasketon_shell::CommandTable& table) {
  using plasketon_shell::Reply;
  using plasketon_shell::Request;
  using plasketon_shell::RunsOn;

  table.add("dictation_status", RunsOn::EventLoop,
            [](Request& request) -> Reply { return request.app().state<Dictation>().status().json(); });
  table.add("dictation_stop", RunsOn::EventLoop, [](Request& request) -> Reply {
    request.app().state<Dictation>().stop();
    return nullptr;
  });
  table.add("dictation_start", RunsOn::TaskWorker, [](Request& request) -> Reply {
    // A start that comes after the window went (a download that ended behind a closed window)
    // would listen where nothing shows it or can stop it. The stops are counted before the
    // window is looked at: a hide in between (which stops every session) ends this one too.
    auto& engine = request.app().state<Dictation>();
    const auto stops = engine.stops();
    if (!quick::shown()) return std::unexpected(std::string(kNotShown));
    auto events = request.channel("events");
    if (!events) return std::unexpected(events.error());
    if (auto started = dictation_start(engine, std::move(*events), stops); !started)
      return std::unexpected(started.error());
    return nullptr;
  });
  table.add("dictation_download", RunsOn::TaskWorker, [](Request& request) -> Reply {
    auto& engine = request.app().state<Dictation>();
    auto progress = request.channel("progress");
    if (!progress) return std::unexpected(progress.error());
    if (auto done = dictation_download(engine, std::move(*progress)); !done) return std::unexpected(done.error());
    return nullptr;
  });
}

}  // namespace plasketon_tray::dictation
