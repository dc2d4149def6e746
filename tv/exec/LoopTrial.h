// LoopTrial: the choice among a few loops of one pass that give the same
// doubles (at most kMost), made on the solve's own first runs of it: run r
// takes loop r mod `loops` for the first loops·kRunsEach runs, each timed
// on the calling thread, and every later run takes the loop of the
// shortest best time. Which loop is fastest depends on the machine, its
// load and each thread's share of the work, none of which the code knows
// before; no double depends on it.
#pragma once

#include <chrono>

class LoopTrial {
public:
    static constexpr int kRunsEach = 4;
    static constexpr int kMost = 4;

    explicit LoopTrial(int loops = 2) : loops_(loops < 1 ? 1 : loops > kMost ? kMost : loops) {}

    // pass(loop) once, with the loop of this run, timed while trying.
    template <class Pass>
    void Run(const Pass& pass)
    {
        if (Settled()) {
            pass(best_);
            return;
        }
        const int loop = runs_ % loops_;
        const auto begin = std::chrono::steady_clock::now();
        pass(loop);
        const double seconds =
            std::chrono::duration<double>(std::chrono::steady_clock::now() - begin).count();
        if (seconds < shortest_[loop])
            shortest_[loop] = seconds;
        if (++runs_ == loops_ * kRunsEach)
            for (int l = 1; l < loops_; ++l)
                if (shortest_[l] < shortest_[best_])
                    best_ = l;
    }

    int Loops() const { return loops_; }
    bool Settled() const { return runs_ >= loops_ * kRunsEach; }
    // The loop runs take from now on (loop 0 while still trying).
    int Best() const { return best_; }
    double Shortest(int loop) const { return shortest_[loop]; }

private:
    int loops_;
    int runs_ = 0;
    int best_ = 0;
    double shortest_[kMost] = {1e300, 1e300, 1e300, 1e300};
};
