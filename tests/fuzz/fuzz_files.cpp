// The readers of the desktop app's files in the configuration folder and the cortex: the launch
// record, the agent settings and the agents' cortex, the tray's preferences (read, saved and read
// back), the theme and the note settings. Each must agree with the text it was given: blank is
// none, bytes that aren't UTF-8 or more than the file's cap can't be read, anything else is what
// the JSON reader makes of it.
#include "agents/settings.hpp"
#include "agents/tray.hpp"
#include "core/fsx.hpp"
#include "core/theme.hpp"
#include "core/utf8.hpp"
#include "tests/fuzz/support.hpp"
#include "tray/prefs.hpp"

namespace json = plasketon_core::json;
namespace fsx = plasketon_core::fsx;
using plasketon_agents::settings::AgentSettings;
using plasketon_agents::tray::AgentCortex;
using plasketon_agents::tray::Launch;
using plasketon_tray::prefs::Prefs;

namespace {

enum class Expect { none, unreadable, parsed };

// What a reader with this cap makes of the text: a file larger than the cap is not read at all.
Expect expect(std::string_view text, std::uint64_t cap) {
  if (text.size() > cap) return Expect::unreadable;
  if (!plasketon_core::utf8::valid(text)) return Expect::unreadable;
  if (plasketon_core::utf8::blank(text)) return Expect::none;
  return Expect::parsed;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text = fuzz::text_of(data, size);
  const auto config = fuzz::scratch() / "config";
  const auto cortex = fuzz::scratch() / "cortex";
  for (const char* name : {"tray.json", "agents.json", "tray-settings.json", "theme.json"})
    fuzz::put(config / name, text);
  fuzz::put(cortex / ".plasketon" / "notes.json", text);

  // The launch record: absent unless it reads.
  {
    const Expect expected = expect(text, plasketon_agents::tray::kLaunchLimit);
    auto launch = Launch::read(config);
    auto record = json::read<Launch>(text);
    if (expected == Expect::parsed && record) {
      FUZZ_REQUIRE(launch && *launch == *record);
    } else {
      FUZZ_REQUIRE(!launch);
    }
  }

  // The agent settings: blank is none, and errors are kept apart.
  {
    const Expect expected = expect(text, plasketon_agents::settings::kAgentSettingsLimit);
    auto settings = AgentSettings::load(config);
    auto record = json::read<AgentSettings>(text);
    switch (expected) {
      case Expect::none: FUZZ_REQUIRE(settings && !*settings); break;
      case Expect::unreadable: FUZZ_REQUIRE(!settings); break;
      case Expect::parsed:
        FUZZ_REQUIRE(settings.has_value() == record.has_value());
        if (record) FUZZ_REQUIRE(*settings && **settings == *record);
        break;
    }
    const AgentCortex state = plasketon_agents::tray::agent_cortex(config);
    if (settings && *settings && !(*settings)->enabled) {
      FUZZ_REQUIRE(state == AgentCortex::off());
    } else if (settings && *settings && (*settings)->cortex && !plasketon_core::utf8::blank(*(*settings)->cortex)) {
      FUZZ_REQUIRE(state == AgentCortex::pinned(*(*settings)->cortex));
    } else {
      FUZZ_REQUIRE(state == AgentCortex::unset());
    }
  }

  // The theme and the note settings: any JSON value, in the file's order.
  {
    auto value = json::parse(text);
    auto theme = plasketon_core::theme::current(config);
    auto notes = fsx::JsonFile<json::Value>{cortex / ".plasketon" / "notes.json"}.read();
    const Expect for_theme = expect(text, plasketon_core::theme::kThemeLimit);
    const Expect for_notes = expect(text, fsx::kFileLimit);
    FUZZ_REQUIRE(theme.has_value() == (for_theme == Expect::parsed && value));
    if (theme) FUZZ_REQUIRE(*theme == *value);
    if (for_notes == Expect::parsed && value) {
      FUZZ_REQUIRE(notes && *notes && **notes == *value);
    } else {
      FUZZ_REQUIRE(for_notes == Expect::none ? (notes && !*notes) : !notes);
    }
  }

  // The tray's preferences: shown on when they can't be read; what is saved reads back.
  {
    const Expect expected = expect(text, plasketon_tray::prefs::kPrefsLimit);
    auto record = json::read<Prefs>(text);
    const bool overlay = Prefs::load(config);
    FUZZ_REQUIRE(overlay == (expected == Expect::parsed && record ? record->overlay : true));
    if (expected == Expect::parsed && record) {
      auto file = plasketon_tray::prefs::file(config);
      auto saved = file.save(*record);
      FUZZ_REQUIRE(saved.has_value(), "%s", saved.error().text().c_str());
      auto back = file.read();
      FUZZ_REQUIRE(back && *back && (*back)->overlay == record->overlay);
      FUZZ_REQUIRE(Prefs::load(config) == record->overlay);
    }
  }
  return 0;
}
