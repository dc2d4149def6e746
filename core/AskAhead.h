// AskAhead(v, i): asks the processor for the cache line holding v[i] before
// a sweep reaches it, so that memory stays busy while the sweep's steps run
// from cache (the processor's own prefetch leaves it idle there). i may lie
// past v's end: the address is formed as an integer and never read, and a
// prefetch cannot fault. Changes no value.
// AskUpTo(at, to, v...): the same for v...[at .. to - 1], a cache line of
// doubles (8 values) at a time, from where the asking has reached (at,
// left at or past to): a sweep's cursor over its streamed arrays.
#pragma once

#include <cstddef>
#include <cstdint>

template <class T>
__attribute__((always_inline)) inline void AskAhead(const T* v, std::size_t i)
{
#if defined(__GNUC__)
    __builtin_prefetch(reinterpret_cast<const void*>(reinterpret_cast<std::uintptr_t>(v) +
                                                     i * sizeof(T)));
#else
    (void)v;
    (void)i;
#endif
}

template <class... T>
__attribute__((always_inline)) inline void AskUpTo(std::size_t& at, std::size_t to, const T*... v)
{
    for (; at < to; at += 8)
        (AskAhead(v, at), ...);
}

// How far ahead of a graph sweep its streams are asked for: the entries'
// arrays (duals, rows, weights) 1024 entries ahead of the column being
// stepped, the nodes' arrays 256 nodes ahead of it (measured on a 2048²
// grid stored once and on a planted partition of 1e7 entries).
constexpr std::size_t kEntriesAhead = 1024;
constexpr std::size_t kNodesAhead = 256;
