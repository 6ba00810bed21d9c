// Process start-up on Linux: the arguments as the system hands them over.
#include <unistd.h>

#include <exception>
#include <string>
#include <vector>

#include "error.h"
#include "main.h"

int main(int argc, char** argv) {
    try {
        std::vector<std::string> arguments(argv, argv + argc);
        return cliparg::main(arguments);
    } catch (...) {
        try {
            const std::string report = cliparg::describeUncaught(std::current_exception());
            [[maybe_unused]] const ssize_t n = write(STDERR_FILENO, report.data(), report.size());
        } catch (...) {
        }
        return 1;
    }
}
