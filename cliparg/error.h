// The errors cliparg raises itself, and the handling of whatever error ends
// a run.
#pragma once

#include <exception>
#include <functional>
#include <source_location>
#include <stdexcept>
#include <string>

namespace cliparg {

// An error of the program itself: it knows its kind and where it arose.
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

// The text could not be placed on the clipboard for a reason outside the
// program: the clipboard is busy, memory ran out, the system or the desktop's
// clipboard tool refused. Its message, one line, is the whole report.
class ClipboardFailure : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// Formats the report of an error that nothing handled, on one line ending in
// a line feed: a ClipboardFailure as its message; an Error with its kind, the
// place where it arose and its message.
std::string describeUncaught(std::exception_ptr error);

// The top level of a run: calls `body` and returns its status. An error that
// leaves `body` is described, handed to `report` and gives status 1; an
// error inside `report` itself is dropped.
int runTopLevel(const std::function<int()>& body, const std::function<void(const std::string&)>& report);

}  // namespace cliparg
