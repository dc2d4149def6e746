/*
 * Caps the requested thread count by the usable cores, unless beyondCores lifts that, then by the
 * amount of work, and falls back to one thread when the team or the iteration limit is too small.
 */
#include "FistaOptions.h"

#include <algorithm>

#if defined(__linux__)
#include <sched.h>
#endif
#include <thread>

int ThreadsAvailable()
{
#if defined(__linux__)
    cpu_set_t set;
    CPU_ZERO(&set);
    if (sched_getaffinity(0, sizeof set, &set) == 0) {
        const int count = CPU_COUNT(&set);
        if (count > 0)
            return count;
    }
#endif
    // hardware_concurrency may return 0 when the count is unknown, hence the floor of 1.
    return std::max(1u, std::thread::hardware_concurrency());
}

int ThreadsFor(const FistaOptions& options, std::int64_t work, std::int32_t MAXITER)
{
    const int cores = options.threads == 1 ? 1 : ThreadsAvailable();
    const int wanted = options.threads == 0 ? cores
                       : options.beyondCores ? std::max(options.threads, 1)
                                             : std::max(std::min(options.threads, cores), 1);
    const std::int64_t per = std::max<std::int64_t>(options.workPerThread, 1);
    // With per = 131072, work = 400000 allows 1 + 3 = 4 threads, however many are wanted.
    const auto team = static_cast<int>(std::min<std::int64_t>(wanted, 1 + work / per));
    const bool pays = team >= options.smallestTeam &&
                      std::int64_t{MAXITER} + 1 >= std::int64_t{options.firstIterations};
    return pays ? team : 1;
}
