// TheMachineCaches (MachineCaches.h).
#include "core/MachineCaches.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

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

// The first line of a small text file, or "" where it cannot be read.
std::string FirstLine(const std::string& path)
{
    std::FILE* f = std::fopen(path.c_str(), "r");
    if (!f)
        return "";
    char line[64] = {0};
    const bool read = std::fgets(line, sizeof line, f) != nullptr;
    std::fclose(f);
    if (!read)
        return "";
    line[std::strcspn(line, "\r\n")] = 0;
    return line;
}

// Linux's description of cpu0's caches: each index's level, type and size
// ("48K", "1024K", "32M").
std::int64_t FromSysfs(int level)
{
    for (int index = 0; index < 8; ++index) {
        const std::string at = "/sys/devices/system/cpu/cpu0/cache/index" + std::to_string(index) + "/";
        const std::string levelText = FirstLine(at + "level");
        if (levelText.empty())
            break;
        const std::string type = FirstLine(at + "type");
        if (std::atoi(levelText.c_str()) != level || type == "Instruction")
            continue;
        const std::string size = FirstLine(at + "size");
        char* end = nullptr;
        const long long value = std::strtoll(size.c_str(), &end, 10);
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
