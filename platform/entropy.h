// Host material for the random generator and identifiers: the kernel's
// random bytes, clocks and process identity.
#pragma once

#include <cstddef>
#include <cstdint>

namespace orv {

// Fills out with bytes from the kernel's generator (getrandom, else
// /dev/urandom). Returns false when neither could deliver all of them.
bool SystemRandomBytes(uint8_t* out, size_t n);

// Seconds since the epoch, as the C runtime clock reports them.
uint32_t ClockSeconds();

// Milliseconds of a monotonic clock (the tick count), wrapping at 2^32.
uint32_t TickCountMs();

// Nanoseconds of the monotonic clock: fine-grained, never repeats quickly.
uint64_t MonotonicNanoseconds();

// The current local date and time in the 8-byte stored date form: 16-bit
// little-endian year, month, day, hour, minute, second, hundredths.
void LocalDateTime8(uint8_t out[8]);

// Process and thread identity, mixed into generators of forked processes.
uint32_t ProcessId();

}  // namespace orv
