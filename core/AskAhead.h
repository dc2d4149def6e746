// AskAhead(v, i): asks the processor for the cache line holding v[i] before
// a sweep reaches it, so that memory stays busy while the sweep's steps run
// from cache (the processor's own prefetch leaves it idle there). i may lie
// past v's end: the address is formed as an integer and never read, and a
// prefetch cannot fault. Changes no value.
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
