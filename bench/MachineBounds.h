// What bounds a pass on this machine, for the benches: the bytes it moves
// over the machine's stream bandwidth (one thread, or a team streaming at
// once), and its work timed where every array fits a core's own cache.
//   StreamBandwidth(n, threads, reps)   bytes per second of the grid
//       sweep's pattern (five arrays of n values read, two written back in
//       place: 56 bytes a value), each member its own share, the best of reps
//   InstructionCounter                   the calling thread's instructions
//       (Linux perf counters; Available() false where the machine has none,
//       as in many virtual machines)
//   PrintMachine()                       the caches (and whether the system
//       reported them), the cores and the wide lanes the passes use
#pragma once

#include <cstdint>

double StreamBandwidth(std::int64_t n, int threads, int reps);

class InstructionCounter {
public:
    InstructionCounter();
    ~InstructionCounter();
    InstructionCounter(const InstructionCounter&) = delete;
    InstructionCounter& operator=(const InstructionCounter&) = delete;
    bool Available() const { return fd_ >= 0; }
    void Start();
    // Instructions since Start (0 where not available).
    double Stop();

private:
    int fd_ = -1;
};

void PrintMachine();
