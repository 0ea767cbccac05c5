#include "shell/gl_guard.hpp"

#include <glib.h>

namespace plasketon_shell::gl_guard {
namespace {

constexpr const char* kGdkGl = "GDK_GL";
// libglvnd loads the EGL drivers listed here instead of the installed ones: none.
constexpr const char* kEglVendors = "__EGL_VENDOR_LIBRARY_FILENAMES";

bool gdk_gl_set = false;
bool egl_vendors_set = false;

}  // namespace

void before_display() {
  // The EGL variable is set and removed once here, while the process has one thread: the
  // environment then has room for it, so setting it again later, with other threads reading the
  // environment, appends it in place instead of moving the environment they read.
  if (g_getenv(kEglVendors) == nullptr) {
    g_setenv(kEglVendors, "", TRUE);
    g_unsetenv(kEglVendors);
  }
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
  if (g_getenv(kEglVendors) != nullptr) return;
  g_setenv(kEglVendors, "", TRUE);
  egl_vendors_set = true;
}

void after_web_context() {
  if (egl_vendors_set) g_unsetenv(kEglVendors);
  egl_vendors_set = false;
}

}  // namespace plasketon_shell::gl_guard
