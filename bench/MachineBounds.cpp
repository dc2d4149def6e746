// The benches' machine bounds (MachineBounds.h).
#include "MachineBounds.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <vector>

#include "core/FistaOptions.h"
#include "core/MachineCaches.h"
#include "core/ThreadTeam.h"
#include "core/WorkArray.h"

#if defined(__linux__)
#include <linux/perf_event.h>
#include <sys/ioctl.h>
#include <sys/syscall.h>
#include <unistd.h>
#endif

// Measures what limits a bench pass and prints the machine it runs on. The bandwidth function
// fills its arrays on a thread team, then times the same sweep on that team and keeps the fastest
// run. The counter opens one kernel descriptor for its lifetime, and a failed open turns the other
// methods into no-ops that yield 0.
double StreamBandwidth(std::int64_t n, int threads, int reps)
{
    WorkArray<double> s(n), a0(n), a1(n), b0(n), b1(n);
    ThreadTeam team(threads);
    const int members = team.Size();
    // Neighbouring shares meet exactly and the last ends at n: with n = 10 and 3 members the
    // limits are 0, 3, 6, 10.
    const auto share = [&](int q) { return n * q / members; };
    // Each member touches its own share first, so that its pages lie near it.
    team.Run([&](int q) {
        for (std::int64_t i = share(q); i < share(q + 1); ++i) {
            s[i] = 1e-3 * (i % 7);
            a0[i] = a1[i] = 0.5;
            b0[i] = b1[i] = 0.25;
        }
    });
    // Several passes per start of the team, so that waking it is not timed.
    constexpr int kPasses = 4;
    double best = 1e300;
    for (int r = 0; r < reps; ++r) {
        const auto begin = std::chrono::steady_clock::now();
        team.Run([&](int q) {
            double* const B0 = b0.data();
            double* const B1 = b1.data();
            const double* const A0 = a0.data();
            const double* const A1 = a1.data();
            const double* const S = s.data();
            for (int pass = 0; pass < kPasses; ++pass)
                for (std::int64_t i = share(q); i < share(q + 1); ++i) {
                    // Halving keeps the values bounded over any number of passes: where s is 0, B0
                    // goes 0.25, 0.125, 0.1875 and settles towards 1/6.
                    const double u = A0[i] - B0[i] + S[i];
                    const double v = A1[i] - B1[i] + S[i];
                    B0[i] = 0.5 * u;
                    B1[i] = 0.5 * v;
                }
        });
        best = std::min(best, std::chrono::duration<double>(std::chrono::steady_clock::now() - begin).count() / kPasses);
    }
    // The volatile store uses the results, so the timed loops can't be dropped as dead work. It
    // needs n of at least 1.
    volatile double sink = b0[n / 2] + b1[n / 3];
    (void)sink;
    return 56.0 * static_cast<double>(n) / best;
}

InstructionCounter::InstructionCounter()
{
#if defined(__linux__)
    perf_event_attr attr;
    std::memset(&attr, 0, sizeof attr);
    attr.type = PERF_TYPE_HARDWARE;
    attr.size = sizeof attr;
    attr.config = PERF_COUNT_HW_INSTRUCTIONS;
    attr.disabled = 1;
    attr.exclude_kernel = 1;
    attr.exclude_hv = 1;
    // Pid 0 and cpu -1 follow the calling thread on whichever core it runs; without the inherit
    // flag, threads it starts later are not counted.
    fd_ = static_cast<int>(syscall(SYS_perf_event_open, &attr, 0, -1, -1, 0));
#endif
}

InstructionCounter::~InstructionCounter()
{
#if defined(__linux__)
    if (fd_ >= 0)
        close(fd_);
#endif
}

void InstructionCounter::Start()
{
#if defined(__linux__)
    if (fd_ >= 0) {
        // Enabling doesn't clear the count, so without this reset a second Start would add to the
        // previous run.
        ioctl(fd_, PERF_EVENT_IOC_RESET, 0);
        ioctl(fd_, PERF_EVENT_IOC_ENABLE, 0);
    }
#endif
}

double InstructionCounter::Stop()
{
#if defined(__linux__)
    if (fd_ >= 0) {
        ioctl(fd_, PERF_EVENT_IOC_DISABLE, 0);
        long long count = 0;
        // With read_format left at zero the kernel returns a single 64-bit value; a failed or
        // short read falls through to 0.
        if (read(fd_, &count, sizeof count) == static_cast<ssize_t>(sizeof count))
            return static_cast<double>(count);
    }
#endif
    return 0;
}

void PrintMachine()
{
    const MachineCaches& c = TheMachineCaches();
    const auto said = [&](int level) { return c.fromSystem[level] ? "" : " (not reported: assumed)"; };
    std::printf("machine: %d cores; caches L1d %lld KiB%s, L2 %lld KiB%s, L3 %lld KiB%s; AVX2 %s\n",
                ThreadsAvailable(), static_cast<long long>(c.l1 >> 10), said(0),
                static_cast<long long>(c.l2 >> 10), said(1), static_cast<long long>(c.l3 >> 10),
                said(2), __builtin_cpu_supports("avx2") ? "yes" : "no");
}
