/*
 * Implements the mutex, condition and thread once per platform branch, behind the same signatures.
 * A wait needs the mutex held by its caller and returns with it held again, so a caller can retest
 * its predicate in a loop. A thread takes over its body on construction, reports a failed start as
 * a Failure, and is joined at most once, by an explicit join or by the destructor.
 */
#include "threads.h"

#include <chrono>
#include <cstdint>
#include <new>
#include <system_error>

#include "files.h"
#include "picture.h"

#if defined(_WIN32)
#include <windows.h>
#include <process.h>
#else
#include <sched.h>
#include <unistd.h>
#endif

namespace pixhost {

#if defined(_WIN32)
// The casts below treat a plain pointer member as the system object, which needs both to have the
// same size.
static_assert(sizeof(SRWLOCK) == sizeof(void*) && sizeof(CONDITION_VARIABLE) == sizeof(void*));

void Mutex::lock() { AcquireSRWLockExclusive(reinterpret_cast<PSRWLOCK>(&lock_)); }
void Mutex::unlock() { ReleaseSRWLockExclusive(reinterpret_cast<PSRWLOCK>(&lock_)); }

void Condition::wait(Mutex& m) {
    SleepConditionVariableSRW(reinterpret_cast<PCONDITION_VARIABLE>(&condition_), reinterpret_cast<PSRWLOCK>(&m.lock_),
                              INFINITE, 0);
}
void Condition::waitFor(Mutex& m, unsigned milliseconds) {
    SleepConditionVariableSRW(reinterpret_cast<PCONDITION_VARIABLE>(&condition_), reinterpret_cast<PSRWLOCK>(&m.lock_),
                              milliseconds, 0);
}
void Condition::notifyAll() { WakeAllConditionVariable(reinterpret_cast<PCONDITION_VARIABLE>(&condition_)); }

namespace {
unsigned __stdcall threadStart(void* argument) {
    // Takes ownership of the function the constructor allocated, so it is freed once the body has
    // returned.
    std::unique_ptr<std::function<void()>> body(static_cast<std::function<void()>*>(argument));
    (*body)();
    return 0;
}
}  // namespace

Thread::Thread(std::function<void()> body) {
    auto* owned = new std::function<void()>(std::move(body));
    // Through the runtime, so that its per-thread state (the generator,
    // errno) is set up for the thread.
    const std::uintptr_t h = _beginthreadex(nullptr, 0, threadStart, owned, 0, nullptr);
    // No thread was started, so the function is still owned here; after a successful start it
    // belongs to threadStart.
    if (h == 0) {
        delete owned;
        throw Failure(1, "cannot start a thread: " + lastSystemError());
    }
    handle_ = reinterpret_cast<void*>(h);
}

void Thread::join() {
    if (!handle_) return;
    WaitForSingleObject(static_cast<HANDLE>(handle_), INFINITE);
    CloseHandle(static_cast<HANDLE>(handle_));
    handle_ = nullptr;
}

unsigned processorCount() {
    DWORD_PTR process = 0, system = 0;
    if (GetProcessAffinityMask(GetCurrentProcess(), &process, &system) && process) {
        unsigned n = 0;
        // Each pass clears the lowest set bit, so a mask of 1011 goes to 1010, 1000, then 0 and
        // counts 3.
        for (; process; process &= process - 1) ++n;
        return n;
    }
    SYSTEM_INFO info;
    GetSystemInfo(&info);
    return info.dwNumberOfProcessors ? unsigned(info.dwNumberOfProcessors) : 1;
}
#else
void Mutex::lock() { mutex_.lock(); }
void Mutex::unlock() { mutex_.unlock(); }

void Condition::wait(Mutex& m) {
    // Adopts the lock the caller already holds; release() then keeps the destructor of held from
    // unlocking it, as the caller still expects to own it.
    std::unique_lock<std::mutex> held(m.mutex_, std::adopt_lock);
    condition_.wait(held);
    held.release();
}
void Condition::waitFor(Mutex& m, unsigned milliseconds) {
    std::unique_lock<std::mutex> held(m.mutex_, std::adopt_lock);
    condition_.wait_for(held, std::chrono::milliseconds(milliseconds));
    held.release();
}
void Condition::notifyAll() { condition_.notify_all(); }

Thread::Thread(std::function<void()> body) {
    try {
        thread_ = std::thread(std::move(body));
    } catch (const std::system_error& e) {
        throw Failure(1, std::string("cannot start a thread: ") + e.what());
    }
}

void Thread::join() {
    if (thread_.joinable()) thread_.join();
}

unsigned processorCount() {
    cpu_set_t set;
    if (sched_getaffinity(0, sizeof set, &set) == 0 && CPU_COUNT(&set) > 0) return unsigned(CPU_COUNT(&set));
    const long n = sysconf(_SC_NPROCESSORS_ONLN);
    return n > 0 ? unsigned(n) : 1;
}
#endif

Thread::~Thread() { join(); }

}  // namespace pixhost
