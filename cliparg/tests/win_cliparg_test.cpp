// The real cliparg.exe under Wine: started with exact command lines through
// CreateProcessW, so that Windows' own splitting rules apply, and its text
// read back from the clipboard by this long-lived process; what it prints
// comes back through a pipe.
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

struct Run {
    int status;          // the exit status, -1 when it did not end in time, -2 when it did not start
    std::string output;  // what it wrote to standard output and standard error
    DWORD took;          // milliseconds
};

// Runs cliparg with `arguments` after its quoted name, standard output and
// standard error on a pipe of ours.
Run run(const std::wstring& arguments, DWORD timeout = 20000) {
    std::wstring commandLine = L"\"" + program + L"\"";
    if (!arguments.empty()) commandLine += L" " + arguments;
    SECURITY_ATTRIBUTES inherit{sizeof inherit, nullptr, TRUE};
    HANDLE readEnd = nullptr, writeEnd = nullptr;
    if (!CreatePipe(&readEnd, &writeEnd, &inherit, 0)) return {-2, "", 0};
    SetHandleInformation(readEnd, HANDLE_FLAG_INHERIT, 0);
    STARTUPINFOW si{};
    si.cb = sizeof si;
    si.dwFlags = STARTF_USESTDHANDLES;
    si.hStdOutput = si.hStdError = writeEnd;
    PROCESS_INFORMATION pi{};
    const DWORD start = GetTickCount();
    const bool started =
        CreateProcessW(program.c_str(), commandLine.data(), nullptr, nullptr, TRUE, 0, nullptr, nullptr, &si, &pi);
    CloseHandle(writeEnd);
    if (!started) {
        CloseHandle(readEnd);
        return {-2, "", 0};
    }
    DWORD code = DWORD(-1);
    if (WaitForSingleObject(pi.hProcess, timeout) == WAIT_OBJECT_0) GetExitCodeProcess(pi.hProcess, &code);
    else TerminateProcess(pi.hProcess, 99);
    const DWORD took = GetTickCount() - start;
    CloseHandle(pi.hThread);
    CloseHandle(pi.hProcess);
    std::string output;
    char buffer[512];
    DWORD got = 0;
    while (ReadFile(readEnd, buffer, sizeof buffer, &got, nullptr) && got > 0) output.append(buffer, got);
    CloseHandle(readEnd);
    return {int(code), output, took};
}

std::string narrow(const std::wstring& w) {
    std::string out;
    for (wchar_t c : w) out += c < 128 ? char(c) : '?';
    return out;
}

void expect(const std::wstring& arguments, const std::string& text) {
    putRaw(window, CF_TEXT, std::string("prior content", 14));
    const Run r = run(arguments);
    bool terminated = false;
    const std::string got = readText(window, &terminated);
    std::string what = "[";
    what += narrow(arguments);
    what += "]";
    check(r.status == 0 && r.output.empty(), what + " exit status " + std::to_string(r.status) + ", printed [" + r.output + "]");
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

    // Unicode programs get the text as typed, in UTF-16; CF_TEXT keeps the
    // UTF-8 bytes.
    {
        const std::wstring typed = L"h\u00e9llo w\u00f6rld \u65e5\u672c\u8a9e \U0001F600";
        putRaw(window, CF_TEXT, std::string("prior content", 14));
        const Run r = run(typed);
        check(r.status == 0 && r.output.empty(), "unicode: exit status " + std::to_string(r.status) + " [" + r.output + "]");
        const std::string raw = readRaw(window, CF_UNICODETEXT);
        const std::wstring units(reinterpret_cast<const wchar_t*>(raw.data()), raw.size() / 2);
        const auto end = units.find(L'\0');
        check(end != std::wstring::npos && units.substr(0, end) == typed,
              "CF_UNICODETEXT holds [" + hex(raw) + "]");
        bool terminated = false;
        const std::string bytes = readText(window, &terminated);
        check(terminated && bytes == "h\xC3\xA9llo w\xC3\xB6rld \xE6\x97\xA5\xE6\x9C\xAC\xE8\xAA\x9E \xF0\x9F\x98\x80",
              "CF_TEXT holds [" + hex(bytes) + "]");
    }

    // Another program holds the clipboard with a window: cliparg gives up at
    // once, says so, exits 1, and the content stays.
    {
        putRaw(window, CF_TEXT, std::string("kept", 5));
        check(OpenClipboard(window) != 0, "hold the clipboard");
        const Run r = run(L"replaced", 10000);
        CloseClipboard();
        check(r.status == 1, "busy clipboard: exit status " + std::to_string(r.status));
        check(r.output == "cliparg: the clipboard is in use by another program\n", "busy clipboard: printed [" + r.output + "]");
        check(r.took < 8000, "busy clipboard: cliparg did not wait (" + std::to_string(r.took) + " ms)");
        check(readText(window) == "kept", "busy clipboard: content kept, got [" + readText(window) + "]");
    }

    return harness::finish();
}
