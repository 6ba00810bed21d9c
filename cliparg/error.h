// The errors cliparg raises itself: each knows its kind and where it arose.
#pragma once

#include <source_location>
#include <stdexcept>
#include <string>

namespace cliparg {

class Error : public std::runtime_error {
public:
    Error(const char* kind, const std::string& message, std::source_location where = std::source_location::current())
        : std::runtime_error(message), kind_(kind), where_(where) {}
    const char* kind() const noexcept { return kind_; }
    const std::source_location& where() const noexcept { return where_; }

private:
    const char* kind_;
    std::source_location where_;
};

// Formats the report of an error that nothing handled: its kind, the place
// where it arose and its message, on one line.
std::string describeUncaught(std::exception_ptr error);

}  // namespace cliparg
