// Threads for pixhost's own work: a mutex, a condition and a thread that
// joins when it goes. On Windows they are the system's own (SRW locks,
// condition variables, _beginthreadex), so that pixhost.exe needs no thread
// library beside it; elsewhere the standard library's.
#pragma once

#include <functional>
#include <memory>

#if !defined(_WIN32)
#include <condition_variable>
#include <mutex>
#include <thread>
#endif

namespace pixhost {

class Mutex {
public:
    Mutex() = default;
    Mutex(const Mutex&) = delete;
    Mutex& operator=(const Mutex&) = delete;
    void lock();
    void unlock();

private:
    friend class Condition;
#if defined(_WIN32)
    void* lock_ = nullptr;  // an SRWLOCK, initially zero
#else
    std::mutex mutex_;
#endif
};

class Lock {
public:
    explicit Lock(Mutex& m) : m_(m) { m_.lock(); }
    ~Lock() { m_.unlock(); }
    Lock(const Lock&) = delete;
    Lock& operator=(const Lock&) = delete;

private:
    Mutex& m_;
};

class Condition {
public:
    Condition() = default;
    Condition(const Condition&) = delete;
    Condition& operator=(const Condition&) = delete;
    // Both with the mutex held; they may also return without a notification.
    void wait(Mutex& m);
    void waitFor(Mutex& m, unsigned milliseconds);
    void notifyAll();

private:
#if defined(_WIN32)
    void* condition_ = nullptr;  // a CONDITION_VARIABLE, initially zero
#else
    std::condition_variable condition_;
#endif
};

// Runs `body` on a new thread; the destructor waits for it.
class Thread {
public:
    explicit Thread(std::function<void()> body);
    ~Thread();
    Thread(const Thread&) = delete;
    Thread& operator=(const Thread&) = delete;
    void join();

private:
#if defined(_WIN32)
    void* handle_ = nullptr;
#else
    std::thread thread_;
#endif
};

// The processors this process may run on.
unsigned processorCount();

}  // namespace pixhost
