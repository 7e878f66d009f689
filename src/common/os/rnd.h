// What the C library needs of the operating system beyond the standard library, whose mutexes,
// condition variables and std::jthread it uses directly.
#pragma once

#include <cstddef>
#include <cstdint>

// Memory that is handed across a C interface. Null on failure; rnd_calloc fills with zeros.
void* rnd_alloc(size_t size);
void* rnd_calloc(size_t count, size_t size);
void rnd_free(void* memory);

// Milliseconds on the monotonic clock. Only differences have a meaning.
uint64_t rnd_get_ms();
// A stamp that changes over time, also from one boot to the next: microseconds since 1970.
uint64_t rnd_get_ts();
