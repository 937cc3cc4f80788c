// The heaps of a run's worker threads, taken from the system in large steps. A thread's first
// allocation gives it an arena of its own; left alone, the C library makes that arena writable a
// page at a time as it grows (an mprotect each, which takes the process's memory map for writing
// and holds up every other thread's page faults), and hands each value above 128 KiB a mapping of
// its own until it has freed one. Its KEY: an arena is made writable kTopPad at once when it
// is made (one mprotect where a worker's files take a few MiB; past that it grows as before), and
// every allocation below kMmapThreshold (a file's values, its output staging) comes from the arena
// and goes back to it, so that a worker's files reuse the room of the files before it instead of
// mapping and faulting it in again. Nothing of a file outlives it in that room: the room is the
// allocator's, what lies in it is the file's own values, freed when the file is done. The main
// arena takes the same pad (the run's thread grows its heap kTopPad at a time).
//
//   ShapeWorkerHeaps();            // before the first worker thread allocates; once per process
//   WorkerThreads workers(8);
#pragma once

#include <cstddef>

// The room an arena is made writable by at once (the C library's top pad).
inline constexpr size_t kWorkerHeapTopPad = size_t{4} << 20;
// Allocations from this size on get a mapping of their own (the C library's mmap threshold,
// fixed at what its own adjustment reaches at most).
inline constexpr size_t kWorkerHeapMmapThreshold = size_t{32} << 20;

// Sets both for the whole process, the first time only; nothing where the allocator is not the C
// library's (a sanitizer's).
void ShapeWorkerHeaps();
