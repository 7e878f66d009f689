#include <sys/syscall.h>
#include <time.h>
#include <unistd.h>

// Namespaces share the wall clock, so this program puts itself an hour ahead.
extern "C" [[gnu::visibility("default")]] int clock_gettime(clockid_t clock,
                                                            timespec* time) noexcept {
  const auto result = static_cast<int>(syscall(SYS_clock_gettime, clock, time));
  if (result == 0 && clock == CLOCK_REALTIME) time->tv_sec += 3600;
  return result;
}
