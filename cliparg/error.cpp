/*
 * Turns the exception that ends a run into a report text and exit status 1. runTopLevel catches
 * it, describeUncaught rethrows it to sort it by type, and the text goes to the caller's report
 * function.
 */
#include "error.h"

#include <new>

namespace cliparg {

std::string describeUncaught(std::exception_ptr error) {
    // The std::exception handler must stay below the three types derived from it, or it would
    // catch them first.
    try {
        std::rethrow_exception(error);
    } catch (const ClipboardFailure& e) {
        return std::string("cliparg: ") + e.what() + "\n";
    } catch (const Error& e) {
        const auto& at = e.where();
        std::string report = "cliparg: ";
        report += e.kind();
        report += " at ";
        report += at.file_name();
        report += ':';
        report += std::to_string(at.line());
        report += " in ";
        report += at.function_name();
        report += ": ";
        report += e.what();
        report += '\n';
        return report;
    } catch (const std::bad_alloc& e) {
        return std::string("cliparg: out of memory while building or placing the text: ") + e.what() + "\n";
    } catch (const std::exception& e) {
        return std::string("cliparg: unexpected error: ") + e.what() + "\n";
    } catch (...) {
        return "cliparg: unknown error\n";
    }
}

int runTopLevel(const std::function<int()>& body, const std::function<void(const std::string&)>& report) {
    try {
        return body();
    } catch (...) {
        // Building the description allocates and can itself throw, so it sits inside this try
        // together with the report.
        try {
            report(describeUncaught(std::current_exception()));
        } catch (...) {
        }
        return 1;
    }
}

}  // namespace cliparg
