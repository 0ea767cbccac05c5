#include "xsettings.hpp"

#include <cstdint>
#include <cstring>
#include <vector>

// Last: Xlib's macros (None, Status...) clash with names in the headers above.
#include <X11/Xatom.h>
#include <X11/Xlib.h>

namespace testkit {

struct XSettings::Connection {
  ::Display* display = nullptr;
  ::Window window = 0;
  Atom selection = 0;
  Atom settings = 0;
};

namespace {

void put32(std::vector<unsigned char>& out, std::uint32_t value) {
  const auto at = out.size();
  out.resize(at + 4);
  std::memcpy(out.data() + at, &value, 4);
}

void put_padded(std::vector<unsigned char>& out, const std::string& text) {
  out.insert(out.end(), text.begin(), text.end());
  while (out.size() % 4 != 0) out.push_back(0);
}

}  // namespace

XSettings::XSettings(const std::string& display, std::map<std::string, std::string> settings)
    : connection_(std::make_unique<Connection>()), settings_(std::move(settings)) {
  auto& c = *connection_;
  c.display = XOpenDisplay(display.c_str());
  if (c.display == nullptr) return;
  const int screen = DefaultScreen(c.display);
  const ::Window root = RootWindow(c.display, screen);
  c.selection = XInternAtom(c.display, ("_XSETTINGS_S" + std::to_string(screen)).c_str(), False);
  c.settings = XInternAtom(c.display, "_XSETTINGS_SETTINGS", False);
  c.window = XCreateSimpleWindow(c.display, root, -1, -1, 1, 1, 0, 0, 0);
  // The settings are in place before anyone can find the manager.
  publish();
  // The timestamp of a property change stands for "now" in the selection request.
  XSelectInput(c.display, c.window, PropertyChangeMask);
  XChangeProperty(c.display, c.window, c.settings, c.settings, 8, PropModeAppend, nullptr, 0);
  XEvent event{};
  XWindowEvent(c.display, c.window, PropertyChangeMask, &event);
  const Time now = event.xproperty.time;
  XSetSelectionOwner(c.display, c.selection, c.window, now);
  if (XGetSelectionOwner(c.display, c.selection) != c.window) return;
  // Clients waiting for a manager learn of this one from the MANAGER message on the root window.
  XClientMessageEvent message{};
  message.type = ClientMessage;
  message.window = root;
  message.message_type = XInternAtom(c.display, "MANAGER", False);
  message.format = 32;
  message.data.l[0] = static_cast<long>(now);
  message.data.l[1] = static_cast<long>(c.selection);
  message.data.l[2] = static_cast<long>(c.window);
  XSendEvent(c.display, root, False, StructureNotifyMask, reinterpret_cast<XEvent*>(&message));
  XSync(c.display, False);
}

XSettings::~XSettings() {
  if (connection_->display != nullptr) XCloseDisplay(connection_->display);
}

bool XSettings::manages() const {
  const auto& c = *connection_;
  return c.display != nullptr && XGetSelectionOwner(c.display, c.selection) == c.window;
}

void XSettings::set(const std::string& name, const std::string& value) {
  settings_[name] = value;
  publish();
}

// The settings in the XSETTINGS wire form: byte order, serial and count, then each setting as its
// type (1: string), name, the serial of its last change and its value, all padded to 4 bytes.
void XSettings::publish() {
  auto& c = *connection_;
  if (c.display == nullptr) return;
  ++serial_;
  std::vector<unsigned char> data;
  const std::uint16_t probe = 1;
  unsigned char little = 0;
  std::memcpy(&little, &probe, 1);
  data.push_back(little == 1 ? LSBFirst : MSBFirst);
  data.insert(data.end(), 3, 0);
  put32(data, serial_);
  put32(data, static_cast<std::uint32_t>(settings_.size()));
  for (const auto& [name, value] : settings_) {
    data.push_back(1);
    data.push_back(0);
    const auto length = static_cast<std::uint16_t>(name.size());
    data.insert(data.end(), reinterpret_cast<const unsigned char*>(&length),
                reinterpret_cast<const unsigned char*>(&length) + 2);
    put_padded(data, name);
    put32(data, serial_);
    put32(data, static_cast<std::uint32_t>(value.size()));
    put_padded(data, value);
  }
  XChangeProperty(c.display, c.window, c.settings, c.settings, 8, PropModeReplace, data.data(),
                  static_cast<int>(data.size()));
  XSync(c.display, False);
}

}  // namespace testkit
