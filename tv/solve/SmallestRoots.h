// The union-find of every merged candidate (graph, model, grid, MPI parts):
// groups of node indices whose root is always the group's smallest node, so
// that the roots, and every sum formed from them, do not depend on the
// order of the joins. Path halving on Find; Join links the larger root to
// the smaller. root[i] = i for every node to begin with.
//   SmallestRoot(root, i)        i's root
//   JoinSmallest(root, u, v)     u's and v's groups one
// On plain storage for one thread; on atomics for a team joining at once:
// path halving there stores relaxed values (a node that is not a root never
// becomes one again, and whatever a thread stores into it is one of its
// ancestors), and only a link between roots takes compare-and-swap.
//   JoinSmallestAlone(root, u, v)  the same on atomics where no other thread
//                                  joins meanwhile (the link a plain store)
//   SmallestRootSeen(root, i)      i's root, storing nothing: for a team
//                                  that stores each node's root at once
//                                  (a halving store could put a mere
//                                  ancestor back over a root just stored)
#pragma once

#include <algorithm>
#include <atomic>
#include <cstdint>

inline std::int32_t SmallestRoot(std::int32_t* root, std::int32_t i)
{
    while (root[i] != i) {
        root[i] = root[root[i]];
        i = root[i];
    }
    return i;
}

inline void JoinSmallest(std::int32_t* root, std::int32_t u, std::int32_t v)
{
    const std::int32_t a = SmallestRoot(root, u);
    const std::int32_t b = SmallestRoot(root, v);
    if (a != b)
        root[std::max(a, b)] = std::min(a, b);
}

inline std::int32_t SmallestRoot(std::atomic<std::int32_t>* root, std::int32_t i)
{
    constexpr auto relaxed = std::memory_order_relaxed;
    for (;;) {
        const std::int32_t up = root[i].load(relaxed);
        if (up == i)
            return i;
        const std::int32_t above = root[up].load(relaxed);
        if (above != up)
            root[i].store(above, relaxed);
        i = above;
    }
}

inline std::int32_t SmallestRootSeen(const std::atomic<std::int32_t>* root, std::int32_t i)
{
    for (std::int32_t up = root[i].load(std::memory_order_relaxed); up != i;
         up = root[i].load(std::memory_order_relaxed))
        i = up;
    return i;
}

inline void JoinSmallest(std::atomic<std::int32_t>* root, std::int32_t u, std::int32_t v)
{
    for (;;) {
        u = SmallestRoot(root, u);
        v = SmallestRoot(root, v);
        if (u == v)
            return;
        std::int32_t high = std::max(u, v);
        const std::int32_t low = std::min(u, v);
        if (root[high].compare_exchange_strong(high, low, std::memory_order_relaxed))
            return;
    }
}

inline void JoinSmallestAlone(std::atomic<std::int32_t>* root, std::int32_t u, std::int32_t v)
{
    const std::int32_t a = SmallestRoot(root, u);
    const std::int32_t b = SmallestRoot(root, v);
    if (a != b)
        root[std::max(a, b)].store(std::min(a, b), std::memory_order_relaxed);
}
