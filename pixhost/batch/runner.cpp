/*
 * Worker threads take pieces by index under one mutex and run them outside it, while the calling
 * thread ticks and watches for a stop. The shared state lives in the call's own frame, and the
 * call waits until each started worker has counted itself out.
 */
#include "runner.h"

#include <algorithm>
#include <memory>

#include "interrupt.h"
#include "threads.h"

namespace pixhost {

std::size_t runAdmitted(const std::vector<std::uint64_t>& needs, const RunnerLimits& limits,
                        const std::function<void(std::size_t)>& work, const std::function<void()>& tick) {
    struct Shared {
        Mutex mutex;
        Condition changed;
        std::size_t next = 0;       // the next piece to admit
        std::size_t inFlight = 0;
        std::uint64_t inUse = 0;    // what the pieces in flight declare
        unsigned running = 0;       // threads not yet ended
        bool stopping = false;
    } s;
    const std::size_t n = needs.size();
    const unsigned threads = unsigned(std::min<std::size_t>(std::max(limits.jobs, 1u), n));
    if (threads == 0) return 0;

    // Call with the mutex held. Subtracting from the budget avoids overflow in a sum: with 60 of
    // 100 in use, 30 fits (60 <= 70) and 50 does not.
    auto fits = [&](std::uint64_t need) {
        return s.inFlight == 0 || (need <= limits.memory && s.inUse <= limits.memory - need);
    };
    auto worker = [&] {
        for (;;) {
            std::size_t i;
            std::uint64_t need;
            {
                Lock held(s.mutex);
                while (!s.stopping && s.next < n && !fits(needs[s.next])) s.changed.wait(s.mutex);
                // Asks for the stop directly too, as the calling thread may not have set the flag
                // yet.
                if (s.stopping || stopRequested() || s.next >= n) break;
                i = s.next++;
                need = needs[i];
                ++s.inFlight;
                s.inUse += need;
            }
            work(i);
            Lock held(s.mutex);
            --s.inFlight;
            s.inUse -= need;
            // Wakes all waiters, since one ending may make room for several pieces.
            s.changed.notifyAll();
        }
        Lock held(s.mutex);
        --s.running;
        s.changed.notifyAll();
    };

    std::vector<std::unique_ptr<Thread>> pool;
    // Set before any thread starts, as a quick worker may count itself out at once.
    s.running = threads;
    for (unsigned t = 0; t < threads; ++t) {
        try {
            pool.push_back(std::make_unique<Thread>(worker));
        } catch (...) {
            // Fewer threads than asked for: the work goes on with those there
            // are, or fails if there are none.
            Lock held(s.mutex);
            // Takes off those never started: if the fourth of 8 fails, t is 3 and 5 go.
            s.running -= threads - t;
            if (t == 0) throw;
            break;
        }
    }
    {
        Lock held(s.mutex);
        while (s.running > 0) {
            s.changed.waitFor(s.mutex, 200);
            // Workers waiting for room are woken here to see the stop.
            if (stopRequested() && !s.stopping) {
                s.stopping = true;
                s.changed.notifyAll();
            }
            // Released so that a slow tick does not hold up the workers.
            s.mutex.unlock();
            tick();
            s.mutex.lock();
        }
    }
    pool.clear();
    return s.next;
}

}  // namespace pixhost
