// Small system services: element views of handles, the physical memory
// size, named semaphores and the CRC-32 of a byte area. (The hand-over
// records of received messages are in wire/c4handover.h.)
#pragma once

#include <cstdint>

#include "base/m4slot.h"

class hstring;
struct handle_dummy_struct;
struct m4area;
struct m4sem_t;

// A handle viewed as an array of elements of size bytes: *count = length
// / size and the pointer variable at out = h; a null handle gives null and
// 0. Each output is written only when its address is given; flags is not
// used.
void UseMath(handle_dummy_struct* h, int size, void* out, short* count);
void Use2Math(handle_dummy_struct* h, int size, void* out, short* count, int* flags);
void Use3Math(handle_dummy_struct* h, int size, void* out, short* count, int* flags);

// Physical memory pages times the page size, from the system.
int64_t PhysicalMemoryBytes();

// The process-wide counting semaphore of that name, made with count 1 on
// first request and never destroyed; names are compared exactly. Any
// thread.
m4sem_t* GetNamedSemaphore(const hstring& name);

// Continues a CRC-32 (ISO 3309, reflected polynomial 0xEDB88320) from
// start over every byte of the area: start 0 gives the CRC-32 of the
// bytes, and the result of one area as start of the next the CRC-32 of
// both in sequence. REQUIRES: start fits in 32 bits. Null area: start.
uint64_t CRC32Area(uint64_t start, const m4area* area);
