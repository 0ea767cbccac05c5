// Leak checking for the test programs that open windows (built into each of them, see
// tests/CMakeLists.txt). LeakSanitizer's tracer crashes on the memory that WebKit's JavaScript
// engine maps, so processes that brought WebKit in skip the leak check; tests that never open a
// window keep it.
#include <link.h>

#include <cstring>

extern "C" int __lsan_is_turned_off() {
  return dl_iterate_phdr(
      [](dl_phdr_info* info, size_t, void*) -> int {
        return info->dlpi_name != nullptr && std::strstr(info->dlpi_name, "libwebkit2gtk") != nullptr ? 1 : 0;
      },
      nullptr);
}
