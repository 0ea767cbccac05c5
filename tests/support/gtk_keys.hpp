#pragma once
// Keys typed into a window of the test's own process, without the X server.
#include <gtk/gtk.h>

namespace testkit {

// A press and a release of a key in the window, as GDK makes them from the X server's.
template <class Use>
void key_events(GtkWidget* window, guint keyval, Use use) {
  GdkDisplay* display = gtk_widget_get_display(window);
  GdkKeymapKey* entries = nullptr;
  gint count = 0;
  gdk_keymap_get_entries_for_keyval(gdk_keymap_get_for_display(display), keyval, &entries, &count);
  for (GdkEventType type : {GDK_KEY_PRESS, GDK_KEY_RELEASE}) {
    GdkEvent* event = gdk_event_new(type);
    event->key.window = GDK_WINDOW(g_object_ref(gtk_widget_get_window(window)));
    event->key.time = GDK_CURRENT_TIME;
    event->key.keyval = keyval;
    event->key.hardware_keycode = count > 0 ? static_cast<guint16>(entries[0].keycode) : 0;
    event->key.group = count > 0 ? static_cast<guint8>(entries[0].group) : 0;
    gdk_event_set_device(event, gdk_seat_get_keyboard(gdk_display_get_default_seat(display)));
    use(display, event);
    gdk_event_free(event);
  }
  g_free(entries);
}

// Presses and releases a key in the window, handed straight to GTK.
inline void type_key(GtkWidget* window, guint keyval) {
  key_events(window, keyval, [](GdkDisplay*, GdkEvent* event) { gtk_main_do_event(event); });
}

// Presses and releases a key in the window the way the display's keys come: queued in GDK, which
// hands them over as the main loop runs.
inline void queue_key(GtkWidget* window, guint keyval) {
  key_events(window, keyval, [](GdkDisplay* display, GdkEvent* event) { gdk_display_put_event(display, event); });
}

}  // namespace testkit
