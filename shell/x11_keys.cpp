#include "shell/x11_keys.hpp"

#include <gdk/gdk.h>
#include <gdk/gdkx.h>

#include <string>

namespace plasketon_shell {

GdkEvent* x11_key_event(GdkWindow* window, const CaughtKey& key) {
  if (window == nullptr || !GDK_IS_X11_WINDOW(window)) return nullptr;
  GdkDisplay* display = gdk_window_get_display(window);
  GdkKeymap* keymap = gdk_keymap_get_for_display(display);
  GdkEvent* event = gdk_event_new(key.pressed ? GDK_KEY_PRESS : GDK_KEY_RELEASE);
  GdkEventKey& made = event->key;
  made.window = GDK_WINDOW(g_object_ref(window));
  made.time = key.time;
  made.hardware_keycode = key.keycode;
  made.group = static_cast<guint8>(gdk_x11_keymap_get_group_for_state(keymap, key.state));
  // As GDK translates an X key event: the key symbol for the keycode in the state's group and
  // level, the state with the virtual modifiers that the modifiers it did not consume stand for.
  const auto state = static_cast<GdkModifierType>(key.state);
  guint keyval = GDK_KEY_VoidSymbol;
  GdkModifierType consumed{};
  gdk_keymap_translate_keyboard_state(keymap, key.keycode, state, made.group, &keyval, nullptr, nullptr, &consumed);
  made.keyval = keyval;
  auto rest = static_cast<GdkModifierType>(state & ~consumed);
  gdk_keymap_add_virtual_modifiers(keymap, &rest);
  made.state = state | rest;
  made.is_modifier = gdk_x11_keymap_key_is_modifier(keymap, key.keycode) ? 1 : 0;
  // The text the key types, for the few that still read it; key symbols are what counts.
  gunichar character = gdk_keyval_to_unicode(keyval);
  char text[8] = {};
  if (character != 0 && g_unichar_isprint(character)) g_unichar_to_utf8(character, text);
  made.string = g_strdup(text);
  made.length = static_cast<gint>(std::char_traits<char>::length(text));
  GdkDevice* keyboard = gdk_seat_get_keyboard(gdk_display_get_default_seat(display));
  gdk_event_set_device(event, keyboard);
  gdk_event_set_source_device(event, keyboard);
  return event;
}

}  // namespace plasketon_shell
