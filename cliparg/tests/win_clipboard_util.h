// Direct access to the Windows clipboard for the tests, through a window of
// the test's own (a message-only window is enough to own the clipboard).
#pragma once

#include <windows.h>

#include <cstdio>
#include <cstring>
#include <string>

#include "harness.h"

namespace cliptest {

using harness::check;

inline std::string hex(const std::string& bytes) {
    std::string out;
    char b[4];
    for (unsigned char c : bytes) {
        std::snprintf(b, sizeof b, "%02X ", c);
        out += b;
    }
    return out;
}

inline HWND makeWindow() {
    return CreateWindowExW(0, L"STATIC", L"cliptest", 0, 0, 0, 0, 0, HWND_MESSAGE, nullptr, nullptr, nullptr);
}

// Replaces the clipboard's content with one block of `bytes` in `format`.
inline bool putRaw(HWND owner, UINT format, const std::string& bytes) {
    if (!OpenClipboard(owner)) return false;
    EmptyClipboard();
    HGLOBAL block = GlobalAlloc(GMEM_MOVEABLE, bytes.size());
    std::memcpy(GlobalLock(block), bytes.data(), bytes.size());
    GlobalUnlock(block);
    const bool ok = SetClipboardData(format, block) != nullptr;
    CloseClipboard();
    return ok;
}

// The whole block the clipboard holds in `format`; `present` tells whether
// there was one. The clipboard must be free to open.
inline std::string readRaw(HWND owner, UINT format, bool* present = nullptr, bool* opened = nullptr) {
    std::string out;
    if (present) *present = false;
    const bool open = OpenClipboard(owner) != 0;
    if (opened) *opened = open;
    if (!open) return out;
    if (HANDLE data = GetClipboardData(format)) {
        if (present) *present = true;
        const SIZE_T size = GlobalSize(data);
        if (const char* p = static_cast<const char*>(GlobalLock(data))) {
            out.assign(p, size);
            GlobalUnlock(data);
        }
    }
    CloseClipboard();
    return out;
}

// The CF_TEXT text up to its 0 byte, and whether a 0 byte ended it.
inline std::string readText(HWND owner, bool* terminated = nullptr) {
    const std::string raw = readRaw(owner, CF_TEXT);
    const auto nul = raw.find('\0');
    if (terminated) *terminated = nul != std::string::npos;
    return nul == std::string::npos ? raw : raw.substr(0, nul);
}

}  // namespace cliptest
