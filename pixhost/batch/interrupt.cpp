#include "interrupt.h"

#include <atomic>
#include <csignal>
#include <cstdio>
#include <cstdlib>

#if defined(_WIN32)
#include <windows.h>
#endif

namespace pixhost {
namespace {

static_assert(std::atomic<int>::is_always_lock_free);
// The signal that asked for the stop (on Windows, the console event plus
// one), or 0.
std::atomic<int> requested{0};
#if defined(_WIN32)
// Set when the work is over, for a console close, which ends the process
// as soon as its handler returns.
std::atomic<bool> finished{false};

BOOL WINAPI onConsoleEvent(DWORD event) {
    int expected = 0;
    if (!requested.compare_exchange_strong(expected, int(event) + 1)) {
        // Asked twice: the system's own handling ends the process.
        return event == CTRL_C_EVENT || event == CTRL_BREAK_EVENT ? FALSE : TRUE;
    }
    if (event == CTRL_CLOSE_EVENT || event == CTRL_LOGOFF_EVENT || event == CTRL_SHUTDOWN_EVENT) {
        // The system gives a handler a few seconds before it ends the process.
        for (int i = 0; i < 40 && !finished.load(); ++i) Sleep(100);
    }
    return TRUE;
}
#else
extern "C" void onSignal(int signal) {
    int expected = 0;
    if (!requested.compare_exchange_strong(expected, signal)) {
        std::signal(signal, SIG_DFL);
        std::raise(signal);
    }
}
#endif

}  // namespace

void catchInterruptions() {
#if defined(_WIN32)
    SetConsoleCtrlHandler(onConsoleEvent, TRUE);
#else
    struct sigaction action {};
    action.sa_handler = onSignal;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    for (int s : {SIGINT, SIGTERM}) {
        // A signal ignored when pixhost started (as by nohup) stays ignored.
        struct sigaction old {};
        if (sigaction(s, nullptr, &old) == 0 && old.sa_handler == SIG_IGN) continue;
        sigaction(s, &action, nullptr);
    }
#endif
}

bool stopRequested() { return requested.load(std::memory_order_relaxed) != 0; }

void requestStop() {
    int expected = 0;
    requested.compare_exchange_strong(expected, SIGINT);
}

void checkForStop() {
    if (stopRequested()) throw Interrupted();
}

void endAsInterrupted() {
#if defined(_WIN32)
    finished.store(true);
    std::fflush(stderr);
    ExitProcess(STATUS_CONTROL_C_EXIT);
#else
    const int number = requested.load() == 0 ? SIGINT : requested.load();
    std::fflush(stderr);
    std::signal(number, SIG_DFL);
    std::raise(number);
    std::_Exit(128 + number);
#endif
}

}  // namespace pixhost
