// TheMachineCaches (MachineCaches.h).
#include "core/MachineCaches.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

#if defined(__unix__) || defined(__APPLE__)
#include <unistd.h>
#endif

namespace {

// sysconf's size of a cache level (1 data, 2, 3), 0 where unknown.
std::int64_t FromSysconf(int level)
{
#if defined(_SC_LEVEL1_DCACHE_SIZE) && defined(_SC_LEVEL2_CACHE_SIZE) && defined(_SC_LEVEL3_CACHE_SIZE)
    const int name = level == 1 ? _SC_LEVEL1_DCACHE_SIZE
                     : level == 2 ? _SC_LEVEL2_CACHE_SIZE
                                  : _SC_LEVEL3_CACHE_SIZE;
    const long size = sysconf(name);
    return size > 0 ? size : 0;
#else
    (void)level;
    return 0;
#endif
}

// The first line of a small text file into line (size bytes), or "" where
// it cannot be read. (No storage of its own: the plug-ins' first call reads
// the caches, and every request for storage there may be refused.)
void FirstLine(const char* path, char* line, int size)
{
    line[0] = 0;
    std::FILE* f = std::fopen(path, "r");
    if (!f)
        return;
    if (!std::fgets(line, size, f))
        line[0] = 0;
    std::fclose(f);
    line[std::strcspn(line, "\r\n")] = 0;
}

// Linux's description of cpu0's caches: each index's level, type and size
// ("48K", "1024K", "32M").
std::int64_t FromSysfs(int level)
{
    for (int index = 0; index < 8; ++index) {
        char path[96], text[64];
        const auto field = [&](const char* name) {
            std::snprintf(path, sizeof path, "/sys/devices/system/cpu/cpu0/cache/index%d/%s", index, name);
            FirstLine(path, text, sizeof text);
            return text;
        };
        if (!*field("level"))
            break;
        if (std::atoi(text) != level || std::strcmp(field("type"), "Instruction") == 0)
            continue;
        char* end = nullptr;
        const long long value = std::strtoll(field("size"), &end, 10);
        if (value <= 0)
            continue;
        const std::int64_t unit = *end == 'K' ? 1024 : *end == 'M' ? 1024 * 1024 : 1;
        return value * unit;
    }
    return 0;
}

MachineCaches Read()
{
    constexpr std::int64_t kTunedOn[3] = {std::int64_t{48} << 10, std::int64_t{512} << 10,
                                          std::int64_t{32} << 20};
    MachineCaches caches;
    std::int64_t* const size[3] = {&caches.l1, &caches.l2, &caches.l3};
    for (int level = 1; level <= 3; ++level) {
        std::int64_t bytes = FromSysfs(level);
        if (bytes == 0)
            bytes = FromSysconf(level);
        caches.fromSystem[level - 1] = bytes > 0;
        *size[level - 1] = bytes > 0 ? bytes : kTunedOn[level - 1];
    }
    return caches;
}

}  // namespace

const MachineCaches& TheMachineCaches()
{
    static const MachineCaches caches = Read();
    return caches;
}
