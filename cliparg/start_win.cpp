// Process start-up on Windows: the UTF-16 command line, split with the
// shell's rules, each element converted to UTF-8 on its own. The C runtime's
// own argv is never used: it is in the ANSI code page.
#include <windows.h>
#include <shellapi.h>

#include <cwchar>
#include <string>
#include <vector>

#include "error.h"
#include "main.h"

namespace {

std::string toUtf8(const wchar_t* element) {
    const int length = static_cast<int>(std::wcslen(element));
    if (length == 0) return {};
    const int bytes = WideCharToMultiByte(CP_UTF8, 0, element, length, nullptr, 0, nullptr, nullptr);
    if (bytes <= 0) throw cliparg::Error("conversion error", "an argument cannot be converted to UTF-8");
    std::string out(static_cast<std::size_t>(bytes), '\0');
    WideCharToMultiByte(CP_UTF8, 0, element, length, out.data(), bytes, nullptr, nullptr);
    return out;
}

std::vector<std::string> argumentList() {
    int count = 0;
    LPWSTR* elements = CommandLineToArgvW(GetCommandLineW(), &count);
    if (!elements) throw cliparg::Error("system error", "the command line cannot be split");
    struct Release {
        LPWSTR* elements;
        ~Release() { LocalFree(elements); }
    } release{elements};
    std::vector<std::string> arguments;
    arguments.reserve(static_cast<std::size_t>(count));
    for (int i = 0; i < count; ++i) arguments.push_back(toUtf8(elements[i]));
    return arguments;
}

// The report goes to the standard error handle, and nowhere when the
// process has none (a windowed program started from the desktop).
void report(const std::string& text) {
    HANDLE err = GetStdHandle(STD_ERROR_HANDLE);
    if (err == nullptr || err == INVALID_HANDLE_VALUE) return;
    DWORD written = 0;
    WriteFile(err, text.data(), static_cast<DWORD>(text.size()), &written, nullptr);
}

}  // namespace

int WINAPI WinMain(HINSTANCE, HINSTANCE, LPSTR, int) {
    return cliparg::runTopLevel([] { return cliparg::main(argumentList()); }, report);
}
