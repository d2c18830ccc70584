// Host material for the random generator: the kernel's random bytes, the
// C runtime clock, a fine-grained clock and the process identity.
#pragma once

#include <cstddef>
#include <cstdint>

namespace orv {

// Fills out with bytes from the kernel's generator (getrandom, else
// /dev/urandom). Returns false when neither could deliver all of them.
bool SystemRandomBytes(uint8_t* out, size_t n);

// Seconds since the epoch, as the C runtime clock reports them.
uint32_t ClockSeconds();

// Nanoseconds of the monotonic clock: fine-grained, never repeats quickly.
uint64_t MonotonicNanoseconds();

// Process and thread identity, mixed into generators of forked processes.
uint32_t ProcessId();

}  // namespace orv
