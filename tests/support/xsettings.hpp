#pragma once
// A small XSETTINGS manager for a test's X server, as a desktop's settings daemon is one: it owns
// the screen's settings selection and publishes string settings (such as "Net/ThemeName", which
// GTK takes as its theme name) that every GTK program on the server follows, live.
#include <cstdint>
#include <map>
#include <memory>
#include <string>

namespace testkit {

class XSettings {
 public:
  // Connects to the display and becomes the settings manager of its first screen with these
  // settings; manages() tells whether that worked.
  XSettings(const std::string& display, std::map<std::string, std::string> settings);
  ~XSettings();
  XSettings(const XSettings&) = delete;
  XSettings& operator=(const XSettings&) = delete;

  // Whether this owns the settings selection.
  bool manages() const;
  // Changes one setting (or adds it) and publishes the new settings.
  void set(const std::string& name, const std::string& value);

 private:
  struct Connection;
  void publish();

  std::unique_ptr<Connection> connection_;
  std::map<std::string, std::string> settings_;
  std::uint32_t serial_ = 0;
};

}  // namespace testkit
