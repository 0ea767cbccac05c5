#include "shell/gl_guard.hpp"

#include <glib.h>

namespace plasketon_shell::gl_guard {
namespace {

constexpr const char* kGdkGl = "GDK_GL";
// libglvnd loads the EGL drivers listed here instead of the installed ones: none.
constexpr const char* kEglVendors = "__EGL_VENDOR_LIBRARY_FILENAMES";
// WebKit reads this while it builds the web context.
constexpr const char* kNoPressureMonitor = "WEBKIT_DISABLE_MEMORY_PRESSURE_MONITOR";

bool gdk_gl_set = false;
bool egl_vendors_set = false;
bool no_pressure_monitor_set = false;

}  // namespace

void before_display() {
  // The web context's variables are set and removed once here, together, while the process has
  // one thread: the environment then has room for both, so setting them again later, with other
  // threads reading the environment, adds them in place instead of moving the environment those
  // threads read.
  bool egl = g_getenv(kEglVendors) == nullptr;
  bool monitor = g_getenv(kNoPressureMonitor) == nullptr;
  if (egl) g_setenv(kEglVendors, "", TRUE);
  if (monitor) g_setenv(kNoPressureMonitor, "1", TRUE);
  if (egl) g_unsetenv(kEglVendors);
  if (monitor) g_unsetenv(kNoPressureMonitor);
  if (g_getenv(kGdkGl) == nullptr) {
    g_setenv(kGdkGl, "disable", TRUE);
    gdk_gl_set = true;
  }
}

void after_display() {
  if (gdk_gl_set) g_unsetenv(kGdkGl);
  gdk_gl_set = false;
}

void before_web_context() {
  if (g_getenv(kEglVendors) == nullptr) {
    g_setenv(kEglVendors, "", TRUE);
    egl_vendors_set = true;
  }
  if (g_getenv(kNoPressureMonitor) == nullptr) {
    g_setenv(kNoPressureMonitor, "1", TRUE);
    no_pressure_monitor_set = true;
  }
}

void after_web_context() {
  if (egl_vendors_set) g_unsetenv(kEglVendors);
  if (no_pressure_monitor_set) g_unsetenv(kNoPressureMonitor);
  egl_vendors_set = false;
  no_pressure_monitor_set = false;
}

}  // namespace plasketon_shell::gl_guard
