// Block memory helpers on the hot paths of every codec (row copies, row clearing).
#pragma once
#include <cstddef>

// Copies n bytes between blocks that do not overlap; nothing when dst equals src.
void FastCopy(void* dst, const void* src, size_t n);
// Copies n bytes between blocks that may overlap.
void FastMove(void* dst, const void* src, size_t n);
// Exchanges the contents of two blocks of n bytes.
void FastSwap(void* a, void* b, size_t n);
// Sets n bytes to 0.
void FastZero(void* p, size_t n);

// The SSE2 block routines themselves, exposed so that tests and benchmarks can compare them with
// the C runtime; the Fast* entry points pick whichever is faster on this machine.
void VectorCopy(void* dst, const void* src, size_t n);
void VectorMove(void* dst, const void* src, size_t n);
void VectorZero(void* p, size_t n);
void VectorSwap(void* a, void* b, size_t n);
void PlainSwap(void* a, void* b, size_t n);
