#pragma once
// Keeps recognition to two processors (so one recogniser thread): whisper.cpp's threads wait
// for each other by spinning, which crawls when many tests share the machine at once. The
// threads the calling thread creates from now on inherit this.
#include <sched.h>

namespace test_processors {

inline void use_two() {
  cpu_set_t all;
  CPU_ZERO(&all);
  if (sched_getaffinity(0, sizeof all, &all) != 0 || CPU_COUNT(&all) <= 2) return;
  cpu_set_t two;
  CPU_ZERO(&two);
  int taken = 0;
  for (int cpu = 0; cpu < CPU_SETSIZE && taken < 2; ++cpu) {
    if (CPU_ISSET(cpu, &all)) {
      CPU_SET(cpu, &two);
      ++taken;
    }
  }
  sched_setaffinity(0, sizeof two, &two);
}

}  // namespace test_processors
