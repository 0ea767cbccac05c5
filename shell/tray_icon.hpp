#pragma once
// The tray icon in the desktop's status area and its native menu, through AppIndicator (which
// exports the menu over D-Bus). Menu entries are shared handles that may be used from any
// thread: each change is carried out on the main thread while the caller waits.
#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

typedef struct _GtkWidget GtkWidget;
typedef struct _AppIndicator AppIndicator;
typedef struct _GDBusConnection GDBusConnection;

namespace plasketon_shell {

class Menu;

// One entry of a native menu: a plain item, a check item or a separator.
class MenuEntry {
 public:
  enum class Kind { Item, Check, Separator };

  ~MenuEntry();
  MenuEntry(const MenuEntry&) = delete;
  MenuEntry& operator=(const MenuEntry&) = delete;

  const std::string& id() const { return id_; }
  Kind kind() const { return kind_; }
  const std::optional<std::string>& accelerator() const { return accelerator_; }

  // The text as it is to be shown, any characters at all: it is written for each menu it goes
  // to (the GTK menu, and the dbusmenu protocol over D-Bus) so that it shows as it is.
  std::expected<void, std::string> set_text(std::string_view text);
  // Sets a check item's mark without running the menu-event handler.
  std::expected<void, std::string> set_checked(bool checked);

  // The text as the GTK menu shows it.
  std::string text() const;
  bool enabled() const;
  bool checked() const;

 private:
  friend class Menu;
  friend class TrayIcon;
  friend struct EntryFactory;
  MenuEntry() = default;

  std::string id_;
  Kind kind_ = Kind::Item;
  std::optional<std::string> accelerator_;
  GtkWidget* widget_ = nullptr;
  unsigned long activate_handler_ = 0;
  // Set once the entry's menu is attached to a tray icon; runs on the main thread.
  std::function<void(const std::string&)> on_chosen_;
};

using EntryHandle = std::shared_ptr<MenuEntry>;

// A plain item, its text as for set_text. The accelerator ("Ctrl+Alt+N") is shown in the menu
// only; it grabs no key.
std::expected<EntryHandle, std::string> menu_item(std::string id, std::string text, bool enabled,
                                                  std::optional<std::string> accelerator = std::nullopt);
std::expected<EntryHandle, std::string> check_item(std::string id, std::string text, bool enabled, bool checked,
                                                   std::optional<std::string> accelerator = std::nullopt);
std::expected<EntryHandle, std::string> separator();

// A menu made once from its entries, in order. An entry belongs to one menu.
class Menu {
 public:
  static std::expected<std::shared_ptr<Menu>, std::string> with_entries(std::vector<EntryHandle> entries);
  ~Menu();
  Menu(const Menu&) = delete;
  Menu& operator=(const Menu&) = delete;
  const std::vector<EntryHandle>& entries() const { return entries_; }

 private:
  friend class TrayIcon;
  Menu() = default;
  GtkWidget* widget_ = nullptr;
  std::vector<EntryHandle> entries_;
};

// A decoded icon image, with the PNG bytes it came from.
struct IconImage {
  int width = 0;
  int height = 0;
  std::vector<std::uint8_t> png;
};

std::expected<IconImage, std::string> decode_png(std::span<const std::uint8_t> png);

struct TrayIconOptions {
  std::string id;
  IconImage icon;
  std::string tooltip;
  std::shared_ptr<Menu> menu;
  // Runs on the main thread with the id of the chosen entry. The indicator opens the menu on
  // any click of the icon; the icon has no click action of its own.
  std::function<void(const std::string& id)> on_menu_event;
};

class TrayIcon {
 public:
  // Writes the icon image into a private runtime folder (the indicator wants a file) and puts
  // the icon into the status area. Main thread only.
  static std::expected<std::shared_ptr<TrayIcon>, std::string> build(TrayIconOptions options);

  // The tooltip text. The indicator has no tooltip of its own; the text goes out as the item's
  // title, for desktops that show one (a NUL in it shows as U+FFFD).
  std::expected<void, std::string> set_tooltip(std::string_view text);
  std::string tooltip() const;
  // Where the icon image was written.
  const std::string& icon_file() const { return icon_file_; }

  ~TrayIcon();
  TrayIcon(const TrayIcon&) = delete;
  TrayIcon& operator=(const TrayIcon&) = delete;

 private:
  TrayIcon() = default;
  AppIndicator* indicator_ = nullptr;
  GDBusConnection* bus_ = nullptr;
  std::shared_ptr<Menu> menu_;
  std::string icon_file_;
};

using TrayHandle = std::shared_ptr<TrayIcon>;

}  // namespace plasketon_shell
