/*
 * Runs one task on a fixed set of threads, round after round. Run publishes the task and raises
 * round_, takes part itself as member 0, then waits for busy_ to fall to zero; each worker loops
 * in Work, waiting for a round number it has not seen. Both sides spin before they sleep on a
 * condition variable. Rounds must not overlap, since task_, busy_ and failure_ serve one Run at a
 * time.
 */
#include "ThreadTeam.h"

#include "FistaOptions.h"

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace {

// How many times a waiting member looks again before it sleeps: a round of
// a solve is often shorter than the wake-up of a sleeping thread.
constexpr int kSpins = 1 << 14;

inline void Relax()
{
#if defined(__SSE2__)
    _mm_pause();
#endif
}

}  // namespace

ThreadTeam::ThreadTeam(int count)
    // More members than cores: a spinning member would only keep the one it
    // waits for from running.
    : spins_(count <= ThreadsAvailable() ? kSpins : 0)
{
    for (int member = 1; member < count; ++member) {
        try {
            workers_.emplace_back([this, member] { Work(member); });
        } catch (...) {
            // Stopping at the first failure keeps member numbers contiguous, 0 to Size() - 1.
            break;  // fewer threads, not a failure
        }
    }
}

ThreadTeam::~ThreadTeam()
{
    {
        std::lock_guard<std::mutex> lock(mutex_);
        ending_ = true;
        // Raised under the mutex, so a worker between testing round_ and falling asleep cannot
        // miss the notification.
        round_.fetch_add(1, std::memory_order_release);
    }
    started_.notify_all();
    for (std::thread& worker : workers_)
        worker.join();
}

void ThreadTeam::Perform(int member)
{
    try {
        (*task_)(member);
    } catch (...) {
        std::lock_guard<std::mutex> lock(mutex_);
        if (!failure_)
            failure_ = std::current_exception();
    }
}

void ThreadTeam::Run(const std::function<void(int member)>& task)
{
    if (workers_.empty()) {
        task(0);
        return;
    }
    task_ = &task;
    // Relaxed is enough: the release increment of round_ below publishes both task_ and busy_ to
    // workers that load it with acquire.
    busy_.store(static_cast<int>(workers_.size()), std::memory_order_relaxed);
    {
        std::lock_guard<std::mutex> lock(mutex_);
        round_.fetch_add(1, std::memory_order_release);
    }
    started_.notify_all();
    Perform(0);
    for (int spin = 0; spin < spins_ && busy_.load(std::memory_order_acquire) != 0; ++spin)
        Relax();
    if (busy_.load(std::memory_order_acquire) != 0) {
        std::unique_lock<std::mutex> lock(mutex_);
        finished_.wait(lock, [this] { return busy_.load(std::memory_order_acquire) == 0; });
    }
    task_ = nullptr;
    if (failure_) {
        std::exception_ptr failure = failure_;
        // Cleared before the rethrow, so the next Run starts without an old failure.
        failure_ = nullptr;
        std::rethrow_exception(failure);
    }
}

void ThreadTeam::Work(int member)
{
    // A worker that starts late still finds round_ at 1 and joins the first round.
    std::uint64_t seen = 0;
    for (;;) {
        for (int spin = 0; spin < spins_ && round_.load(std::memory_order_acquire) == seen; ++spin)
            Relax();
        if (round_.load(std::memory_order_acquire) == seen) {
            std::unique_lock<std::mutex> lock(mutex_);
            started_.wait(lock, [&] { return round_.load(std::memory_order_acquire) != seen; });
        }
        seen = round_.load(std::memory_order_acquire);
        {
            std::lock_guard<std::mutex> lock(mutex_);
            if (ending_)
                return;
        }
        Perform(member);
        if (busy_.fetch_sub(1, std::memory_order_acq_rel) == 1) {
            std::lock_guard<std::mutex> lock(mutex_);
            finished_.notify_one();
        }
    }
}
