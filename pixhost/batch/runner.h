// Runs many pieces of work on a few threads, in order, each admitted by the
// memory it declares against a budget.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <vector>

namespace pixhost {

struct RunnerLimits {
    unsigned jobs = 1;          // pieces in flight at most
    std::uint64_t memory = 0;   // bytes that the pieces in flight may declare together
};

// Calls work(i) for every i of `needs`, at most limits.jobs at a time, each
// on a thread of the runner. Pieces are admitted in the order of i: piece i
// waits until needs[i] fits beside the needs of the pieces in flight, or,
// when it is larger than the whole budget, until nothing else is in flight
// (and then runs alone). After a stop is asked for (stopRequested) no piece
// is admitted; those in flight end as they will. The calling thread calls
// `tick` about five times a second until the last piece has ended. Returns
// how many pieces were admitted.
std::size_t runAdmitted(const std::vector<std::uint64_t>& needs, const RunnerLimits& limits,
                        const std::function<void(std::size_t)>& work, const std::function<void()>& tick);

}  // namespace pixhost
