// Stopping cleanly: Ctrl-C and SIGTERM (the console's Ctrl-C, Ctrl-Break
// and close on Windows) only ask the work to stop; the work sees it at its
// next read or write of a file, removes its temporary file and gives up.
// A second Ctrl-C ends the process at once.
#pragma once

#include <exception>

namespace pixhost {

// Thrown by work that saw a stop asked for.
struct Interrupted : std::exception {
    const char* what() const noexcept override { return "interrupted"; }
};

// Installs the handlers; until then, the signals keep their usual effect.
void catchInterruptions();
bool stopRequested();
// Asks the work to stop, as the signals do (for the tests).
void requestStop();
// Throws Interrupted when a stop has been asked for.
void checkForStop();
// Ends the process as the signal that stopped it would have (on Windows,
// with the status of a console break).
[[noreturn]] void endAsInterrupted();

}  // namespace pixhost
