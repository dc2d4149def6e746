// The threads of one solve: the calling thread and up to count - 1 workers,
// started by the constructor and joined by the destructor, so that nothing
// outlives the call. Run(task) calls task(member) once for every member
// (0 is the calling thread) and returns when all have returned; a worker
// that cannot be started makes the team smaller, never a failure. The first
// exception a task throws is thrown again by Run once every member is done.
// Workers call nothing but their tasks.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <exception>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

class ThreadTeam {
public:
    explicit ThreadTeam(int count);
    ~ThreadTeam();
    ThreadTeam(const ThreadTeam&) = delete;
    ThreadTeam& operator=(const ThreadTeam&) = delete;

    int Size() const { return static_cast<int>(workers_.size()) + 1; }
    void Run(const std::function<void(int member)>& task);

private:
    void Work(int member);
    void Perform(int member);

    const int spins_;  // looks a waiting member takes before it sleeps
    std::vector<std::thread> workers_;
    const std::function<void(int)>* task_ = nullptr;
    std::atomic<std::uint64_t> round_{0};  // one more for every Run, and for the end
    std::atomic<int> busy_{0};             // workers still in the current round
    bool ending_ = false;
    std::mutex mutex_;
    std::condition_variable started_;
    std::condition_variable finished_;
    std::exception_ptr failure_;
};
