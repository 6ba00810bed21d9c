#include "task_runner.h"

#include <algorithm>
#include <atomic>
#include <exception>
#include <memory>
#include <vector>

#include "threads.h"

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
            const std::size_t i = next.fetch_add(1);
            if (i >= tasks) return;
            try {
                (*task)(i);
            } catch (...) {
                if (!failed.exchange(true)) failure = std::current_exception();
                return;
            }
        }
    }
};

// Works on the calling thread and up to `extra` threads more; a thread that
// cannot be started leaves its share to the others.
void work(Shared& shared, unsigned extra) {
    std::vector<std::unique_ptr<Thread>> threads;
    try {
        threads.reserve(extra);
        for (unsigned i = 0; i < extra; ++i) threads.push_back(std::make_unique<Thread>([&shared] { shared.work(); }));
    } catch (...) {
    }
    shared.work();
    threads.clear();  // each joins as it goes
}

}  // namespace

void runSerially(std::size_t tasks, const Task& task) {
    for (std::size_t i = 0; i < tasks; ++i) task(i);
}

TaskRunner threadRunner(unsigned threads) {
    return [threads](std::size_t tasks, const Task& task) {
        const std::size_t n = std::min<std::size_t>(std::max(threads, 1u), tasks);
        if (n <= 1) return runSerially(tasks, task);
        Shared shared;
        shared.task = &task;
        shared.tasks = tasks;
        work(shared, unsigned(n - 1));
        if (shared.failure) std::rethrow_exception(shared.failure);
    };
}

}  // namespace pixhost
