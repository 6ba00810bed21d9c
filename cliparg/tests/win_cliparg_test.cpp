// The real cliparg.exe under Wine: started with exact command lines through
// CreateProcessW, so that Windows' own splitting rules apply, and its text
// read back from the clipboard by this long-lived process.
//
//   cliparg_exe_test PATH/TO/cliparg.exe
#include <windows.h>

#include <string>

#include "win_clipboard_util.h"

using namespace cliptest;

namespace {

HWND window;
std::wstring program;

std::wstring windowsPath(const std::wstring& path) {
    if (path.empty() || path[0] != L'/') return path;
    std::wstring out = L"Z:" + path;  // Wine's drive for the Unix root
    for (auto& ch : out)
        if (ch == L'/') ch = L'\\';
    return out;
}

// Runs cliparg with `arguments` after its quoted name; its exit status, or
// -1 when it did not end within the time.
int run(const std::wstring& arguments, DWORD timeout = 20000, DWORD* took = nullptr) {
    std::wstring commandLine = L"\"" + program + L"\"";
    if (!arguments.empty()) commandLine += L" " + arguments;
    STARTUPINFOW si{};
    si.cb = sizeof si;
    PROCESS_INFORMATION pi{};
    const DWORD start = GetTickCount();
    if (!CreateProcessW(program.c_str(), commandLine.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &si, &pi))
        return -2;
    DWORD code = DWORD(-1);
    if (WaitForSingleObject(pi.hProcess, timeout) == WAIT_OBJECT_0) GetExitCodeProcess(pi.hProcess, &code);
    else TerminateProcess(pi.hProcess, 99);
    if (took) *took = GetTickCount() - start;
    CloseHandle(pi.hThread);
    CloseHandle(pi.hProcess);
    return int(code);
}

std::string narrow(const std::wstring& w) {
    std::string out;
    for (wchar_t c : w) out += c < 128 ? char(c) : '?';
    return out;
}

void expect(const std::wstring& arguments, const std::string& text) {
    putRaw(window, CF_TEXT, std::string("prior content", 14));
    const int status = run(arguments);
    bool terminated = false;
    const std::string got = readText(window, &terminated);
    std::string what = "[";
    what += narrow(arguments);
    what += "]";
    check(status == 0, what + " exit status " + std::to_string(status));
    check(got == text && terminated, what + " gave [" + hex(got) + "] want [" + hex(text) + "]");
}

}  // namespace

int wmain(int argc, wchar_t** argv) {
    if (argc != 2) return 2;
    program = windowsPath(argv[1]);
    window = makeWindow();

    const struct {
        const wchar_t* arguments;
        const char* text;
    } cases[] = {
        {L"a bc", "a bc"},
        {L"", ""},                          // no arguments: the empty text
        {L"\"a b\"", "a b"},                // quotes group and vanish
        {L"a \"\" b", "a  b"},              // an empty argument between two
        {L"a \"\"", "a "},                  // an empty argument at the end
        {L"a   \t  \t b", "a b"},           // runs of blanks only separate
        {L"\" a \"", " a "},                // blanks inside quotes stay
        {L"a\\\"b", "a\"b"},                // \" is a literal quote
        {L"a\\\\\"b c\"", "a\\b c"},        // 2 backslashes: one, and a grouping quote
        {L"a\\\\\\\"b", "a\\\"b"},          // 3 backslashes: one, and a literal quote
        {L"a\\\\b c\\", "a\\\\b c\\"},      // backslashes elsewhere are literal
        {L"*.txt ?", "*.txt ?"},            // no wildcard expansion
        {L"/?", "/?"},                      // no help text
        {L"-h --version", "-h --version"},  // no options
        {L"\u00e9", "\xC3\xA9"},            // UTF-8, not the ANSI code page
        {L"\U0001F600 x", "\xF0\x9F\x98\x80 x"},  // beyond the Basic Multilingual Plane
    };
    for (const auto& c : cases) expect(c.arguments, c.text);

    // Another program holds the clipboard with a window: cliparg gives up at
    // once, exits 0, and the content stays.
    putRaw(window, CF_TEXT, std::string("kept", 5));
    check(OpenClipboard(window) != 0, "hold the clipboard");
    DWORD took = 0;
    const int status = run(L"replaced", 10000, &took);
    CloseClipboard();
    check(status == 0, "busy clipboard: exit status " + std::to_string(status));
    check(took < 8000, "busy clipboard: cliparg did not wait (" + std::to_string(took) + " ms)");
    check(readText(window) == "kept", "busy clipboard: content kept, got [" + readText(window) + "]");

    std::printf("%d passed, %d failed\n", passed, failed);
    return failed == 0 ? 0 : 1;
}
