// The data caches of the processor this process runs on, as the system
// reports them: read once, at the first call, and kept for the process.
// Each size comes from Linux's /sys/devices/system/cpu/cpu0/cache, else
// from sysconf (which in some virtual machines reports the host's whole
// last level), else it is the size the passes were first tuned on
// (48 KiB, 512 KiB, 32 MiB; fromSystem then says which levels were not
// reported). The passes that size their loops by a cache
// read it here; no choice made from it changes a double.
#pragma once

#include <cstdint>

struct MachineCaches {
    std::int64_t l1 = 0;  // one core's level-1 data cache, bytes
    std::int64_t l2 = 0;  // one core's level-2 cache
    std::int64_t l3 = 0;  // the last level, shared
    bool fromSystem[3] = {false, false, false};
};

const MachineCaches& TheMachineCaches();
