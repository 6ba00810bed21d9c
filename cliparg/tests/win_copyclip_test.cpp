// CopyClip on Wine's clipboard: what setClipboardText leaves there byte for
// byte, what getClipboardText reads back, and a clipboard held by another
// window.
#include <windows.h>

#include "CopyClip.h"
#include "error.h"
#include "win_clipboard_util.h"

using namespace cliptest;

namespace {

HWND window;

struct Holder {
    HANDLE opened = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    HANDLE release = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    HANDLE thread = nullptr;
};

// Another thread opens the clipboard with a window of its own and keeps it
// open until released.
DWORD WINAPI holdClipboard(void* arg) {
    auto* h = static_cast<Holder*>(arg);
    HWND own = makeWindow();
    const bool ok = OpenClipboard(own) != 0;
    SetEvent(h->opened);
    WaitForSingleObject(h->release, INFINITE);
    if (ok) CloseClipboard();
    DestroyWindow(own);
    return ok ? 0 : 1;
}

bool canOpen() {
    if (!OpenClipboard(window)) return false;
    CloseClipboard();
    return true;
}

void checkSet(const std::string& text, const std::string& block, const std::string& readBack) {
    putRaw(window, CF_TEXT, std::string("prior", 6));
    const std::string& result = cliparg::setClipboardText(text);
    check(&result == &text, "setClipboardText returns its argument");
    check(canOpen(), "clipboard closed after setClipboardText");
    const std::string raw = readRaw(window, CF_TEXT);
    check(raw.substr(0, block.size()) == block, "block of [" + hex(text) + "] is [" + hex(raw) + "]");
    check(cliparg::getClipboardText() == readBack, "getClipboardText after [" + hex(text) + "]");
    check(canOpen(), "clipboard closed after getClipboardText");
}

}  // namespace

int main() {
    window = makeWindow();
    check(window != nullptr, "message-only window");

    checkSet("abc", std::string("abc\0", 4), "abc");
    checkSet("", std::string("\0", 1), "");
    checkSet(std::string("a\0b", 3), std::string("a\0b\0", 4), "a");
    checkSet("\xC3\xA9", std::string("\xC3\xA9\0", 3), "\xC3\xA9");

    // A block another program left without a 0 byte is read to its end only
    // (the system may have ended it with a 0 byte of its own on the way).
    check(putRaw(window, CF_TEXT, "xyz"), "put a text without a 0 byte");
    const std::string stored = readRaw(window, CF_TEXT);
    const std::string want = stored.substr(0, stored.find('\0'));
    check(!want.empty() && std::string("xyz").starts_with(want), "the block holds [" + hex(stored) + "]");
    check(cliparg::getClipboardText() == want, "text without a 0 byte: [" + hex(cliparg::getClipboardText()) + "]");

    // Only another format: no text, and the data stays.
    const UINT other = RegisterClipboardFormatW(L"cliptest.other");
    check(putRaw(window, other, "data"), "put another format");
    check(cliparg::getClipboardText().empty(), "no CF_TEXT gives the empty string");
    bool present = false;
    check(readRaw(window, other, &present) == "data" && present, "the other format is kept");

    // Held open by another window: get gives nothing, set fails and changes
    // nothing.
    putRaw(window, CF_TEXT, std::string("kept", 5));
    Holder holder;
    holder.thread = CreateThread(nullptr, 0, holdClipboard, &holder, 0, nullptr);
    WaitForSingleObject(holder.opened, 5000);
    check(!OpenClipboard(nullptr) || (CloseClipboard(), false), "the holder blocks the clipboard");
    check(cliparg::getClipboardText().empty(), "a held clipboard gives the empty string");
    std::string failure;
    try {
        cliparg::setClipboardText("new");
    } catch (const cliparg::ClipboardFailure& e) {
        failure = e.what();
    }
    check(failure == "the clipboard is in use by another program", "set on a held clipboard fails: [" + failure + "]");
    SetEvent(holder.release);
    WaitForSingleObject(holder.thread, 5000);
    check(readText(window) == "kept", "a held clipboard keeps its content: [" + readText(window) + "]");

    return harness::finish();
}
