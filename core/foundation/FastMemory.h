// Block memory helpers on the hot paths of every codec (row copies and moves).
#pragma once
#include <cstddef>

// Copies n bytes between blocks that do not overlap; nothing when dst equals src.
void FastCopy(void* dst, const void* src, size_t n);
// Copies n bytes between blocks that may overlap.
void FastMove(void* dst, const void* src, size_t n);

// The SSE2 block routines themselves, kept so that tests and benchmarks can compare them with
// the C runtime, whose routines FastCopy and FastMove use.
void VectorCopy(void* dst, const void* src, size_t n);
void VectorMove(void* dst, const void* src, size_t n);
void VectorZero(void* p, size_t n);
void VectorSwap(void* a, void* b, size_t n);
void PlainSwap(void* a, void* b, size_t n);
