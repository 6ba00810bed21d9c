// Process start-up on Linux: the arguments as the system hands them over.
#include <unistd.h>

#include <string>
#include <vector>

#include "error.h"
#include "main.h"

int main(int argc, char** argv) {
    return cliparg::runTopLevel(
        [&] { return cliparg::main(std::vector<std::string>(argv, argv + argc)); },
        [](const std::string& report) {
            [[maybe_unused]] const ssize_t n = write(STDERR_FILENO, report.data(), report.size());
        });
}
