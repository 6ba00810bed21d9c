// Runners of independent tasks: pixhost's threads for work that splits into
// parts, such as the strips of a PNG being written.
#pragma once

#include <cstddef>
#include <functional>

namespace pixhost {

// Runs task(0) .. task(tasks - 1), in any order and perhaps at the same time,
// and returns when every one has ended. If any task throws, the tasks not yet
// begun are skipped and the first exception is thrown once all have ended.
using Task = std::function<void(std::size_t)>;
using TaskRunner = std::function<void(std::size_t tasks, const Task& task)>;

// One task after another on the calling thread.
void runSerially(std::size_t tasks, const Task& task);

// A runner that shares the tasks of each call among up to `threads` threads
// (threads.h), the calling thread one of them, started for the call and
// ended before it returns. A thread that cannot be started leaves its share
// to the others; one thread runs every task on the calling thread.
TaskRunner threadRunner(unsigned threads);

}  // namespace pixhost
