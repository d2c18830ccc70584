/*
 * Gathers host inputs for a random generator; random bytes come from getrandom first, then
 * /dev/urandom for whatever it left unfilled.
 */
#include "platform/entropy.h"

#include <fcntl.h>
#include <sys/random.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>

#include "platform/unique_fd.h"

namespace orv {

bool SystemRandomBytes(uint8_t* out, size_t n) {
  size_t done = 0;
  while (done < n) {
    ssize_t got = getrandom(out + done, n - done, 0);
    if (got > 0) {
      done += static_cast<size_t>(got);
      continue;
    }
    if (got < 0 && errno == EINTR) continue;
    // Any other failure, or a zero return, leaves done short and falls through to the device.
    break;
  }
  if (done == n) return true;
  // Kernels without getrandom: the device still works.
  UniqueFd fd(open("/dev/urandom", O_RDONLY | O_CLOEXEC));
  if (!fd) return false;
  // Continues from done, so bytes getrandom already delivered are kept, not read again.
  while (done < n) {
    ssize_t got = read(fd.get(), out + done, n - done);
    if (got > 0) {
      done += static_cast<size_t>(got);
    } else if (!(got < 0 && errno == EINTR)) {
      break;
    }
  }
  return done == n;
}

uint32_t ClockSeconds() { return static_cast<uint32_t>(time(nullptr)); }

uint64_t MonotonicNanoseconds() {
  timespec ts{};
  clock_gettime(CLOCK_MONOTONIC, &ts);
  // Seconds are scaled to nanoseconds and the remainder added: 2 s and 5 ns give 2000000005.
  return static_cast<uint64_t>(ts.tv_sec) * 1000000000u + static_cast<uint64_t>(ts.tv_nsec);
}

uint32_t ProcessId() { return static_cast<uint32_t>(getpid()); }

}  // namespace orv
