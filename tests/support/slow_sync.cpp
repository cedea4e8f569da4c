// Loaded with LD_PRELOAD into a program under test (and so into the processes it starts): every
// fsync and fdatasync takes CLW_SYNC_DELAY_MS milliseconds longer, as on a disk that other writers
// keep busy. What a process writes is unchanged; only when it is known to be on the disk moves.
#include <dlfcn.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <ctime>

namespace {

void wait_as_a_busy_disk() {
  const char* text = std::getenv("CLW_SYNC_DELAY_MS");
  const long milliseconds = text ? std::atol(text) : 0;
  timespec pause{milliseconds / 1000, (milliseconds % 1000) * 1000000};
  while (nanosleep(&pause, &pause) != 0 && errno == EINTR) {
  }
}

template <typename Function>
Function next_definition(const char* name) {
  return reinterpret_cast<Function>(dlsym(RTLD_NEXT, name));
}

}  // namespace

extern "C" int fsync(int fd) {
  static const auto real = next_definition<int (*)(int)>("fsync");
  wait_as_a_busy_disk();
  return real(fd);
}

extern "C" int fdatasync(int fd) {
  static const auto real = next_definition<int (*)(int)>("fdatasync");
  wait_as_a_busy_disk();
  return real(fd);
}
