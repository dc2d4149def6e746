// LoopTrial: the choice between two loops of one pass that give the same
// doubles, made on the solve's own first runs of it: runs 1, 3, .., 2K - 1
// take loop 0, runs 2, 4, .., 2K loop 1, each timed on the calling thread,
// and every later run takes the loop of the shorter best time. Which loop
// is faster depends on the machine, its load and each thread's share of
// the work, none of which the code knows before; no double depends on it.
#pragma once

#include <chrono>

class LoopTrial {
public:
    static constexpr int kRunsEach = 4;

    // pass(loop) once, with the loop of this run (0 or 1), timed while trying.
    template <class Pass>
    void Run(const Pass& pass)
    {
        if (Settled()) {
            pass(best_);
            return;
        }
        const int loop = runs_ % 2;
        const auto begin = std::chrono::steady_clock::now();
        pass(loop);
        const double seconds =
            std::chrono::duration<double>(std::chrono::steady_clock::now() - begin).count();
        if (seconds < shortest_[loop])
            shortest_[loop] = seconds;
        if (++runs_ == 2 * kRunsEach)
            best_ = shortest_[1] < shortest_[0] ? 1 : 0;
    }

    bool Settled() const { return runs_ >= 2 * kRunsEach; }
    // The loop runs take from now on (loop 0 while still trying).
    int Best() const { return best_; }
    double Shortest(int loop) const { return shortest_[loop]; }

private:
    int runs_ = 0;
    int best_ = 0;
    double shortest_[2] = {1e300, 1e300};
};
