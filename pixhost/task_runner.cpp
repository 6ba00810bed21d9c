/*
 * Runs numbered tasks on several threads and waits for them to end. threadRunner() returns a
 * function that keeps the state of one call in a Shared on its own stack; the calling thread and
 * the extra threads draw task numbers from its counter until none is left or a task throws. work()
 * joins the threads before it returns, so Shared outlives its users and the stored exception can
 * be read without a lock.
 */
#include "task_runner.h"

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <exception>
#include <vector>

#ifdef _WIN32
#include <windows.h>
#include <process.h>
#else
#include <sched.h>

#include <system_error>
#include <thread>
#endif

namespace pixhost {
namespace {

// What the threads of one call share: the next task to take and the first
// failure, which is read only after every thread has ended.
struct Shared {
    const Task* task = nullptr;
    std::size_t tasks = 0;
    std::atomic<std::size_t> next{0};
    std::atomic<bool> failed{false};
    std::exception_ptr failure;

    void work() noexcept {
        while (!failed.load(std::memory_order_relaxed)) {
            // The atomic increment gives each index to one thread. The counter may run past tasks,
            // by one for each thread that finds nothing left.
            const std::size_t i = next.fetch_add(1);
            if (i >= tasks) return;
            try {
                (*task)(i);
            } catch (...) {
                // exchange returns false to the first failing thread alone, so a single thread
                // writes failure; later exceptions are dropped.
                if (!failed.exchange(true)) failure = std::current_exception();
                return;
            }
        }
    }
};

#ifdef _WIN32
unsigned __stdcall threadEntry(void* shared) {
    static_cast<Shared*>(shared)->work();
    return 0;
}

// Works on the calling thread and up to `extra` threads more.
void work(Shared& shared, unsigned extra) {
    std::vector<HANDLE> threads;
    threads.reserve(extra);
    for (unsigned i = 0; i < extra; ++i) {
        const std::uintptr_t thread = _beginthreadex(nullptr, 0, threadEntry, &shared, 0, nullptr);
        // A thread that cannot be started is done without: the calling thread and those already
        // running share out the same tasks.
        if (thread == 0) break;
        threads.push_back(reinterpret_cast<HANDLE>(thread));
    }
    shared.work();
    for (HANDLE thread : threads) {
        WaitForSingleObject(thread, INFINITE);
        CloseHandle(thread);
    }
}
#else
void work(Shared& shared, unsigned extra) {
    std::vector<std::thread> threads;
    threads.reserve(extra);
    for (unsigned i = 0; i < extra; ++i) {
        try {
            threads.emplace_back([&shared] { shared.work(); });
        } catch (const std::system_error&) {
            break;
        }
    }
    shared.work();
    for (std::thread& thread : threads) thread.join();
}
#endif

}  // namespace

void runSerially(std::size_t tasks, const Task& task) {
    for (std::size_t i = 0; i < tasks; ++i) task(i);
}

TaskRunner threadRunner(unsigned threads) {
    return [threads](std::size_t tasks, const Task& task) {
        // With 8 threads and 3 tasks n is 3, so two extra threads start; a thread count of 0 is
        // taken as 1.
        const std::size_t n = std::min<std::size_t>(std::max(threads, 1u), tasks);
        if (n <= 1) return runSerially(tasks, task);
        Shared shared;
        shared.task = &task;
        shared.tasks = tasks;
        work(shared, unsigned(n - 1));
        if (shared.failure) std::rethrow_exception(shared.failure);
    };
}

unsigned machineThreads() {
#ifdef _WIN32
    SYSTEM_INFO info;
    GetSystemInfo(&info);
    return std::max<unsigned>(1, info.dwNumberOfProcessors);
#else
    // The processors this process may run on, which a container may limit.
    cpu_set_t set;
    if (sched_getaffinity(0, sizeof set, &set) == 0) return std::max(1, CPU_COUNT(&set));
    return std::max(1u, std::thread::hardware_concurrency());
#endif
}

}  // namespace pixhost
