// The Windows clipboard. Every operation opens it with no owner window and
// closes it exactly once before it ends, also when an error passes through.
// A text is placed twice: its bytes as CF_TEXT, for the readers of bytes,
// and in UTF-16 as CF_UNICODETEXT, for which the system would otherwise
// convert the bytes through the ANSI code page instead of reading UTF-8.
#include <windows.h>

#include <climits>
#include <cstring>

#include "CopyClip.h"
#include "CopyClip_win.h"
#include "error.h"

namespace cliparg {
namespace {

// Closes the clipboard when the operation leaves, however it leaves.
class OpenClipboardScope {
public:
    explicit OpenClipboardScope(const ClipboardCalls& calls)
        : calls_(calls), open_(calls.openClipboard(nullptr) != 0) {}
    ~OpenClipboardScope() {
        if (open_) calls_.closeClipboard();
    }
    OpenClipboardScope(const OpenClipboardScope&) = delete;
    OpenClipboardScope& operator=(const OpenClipboardScope&) = delete;
    explicit operator bool() const { return open_; }

private:
    const ClipboardCalls& calls_;
    bool open_;
};

class GlobalLockScope {
public:
    explicit GlobalLockScope(HGLOBAL block) : block_(block), address_(GlobalLock(block)) {}
    ~GlobalLockScope() {
        if (address_) GlobalUnlock(block_);
    }
    GlobalLockScope(const GlobalLockScope&) = delete;
    GlobalLockScope& operator=(const GlobalLockScope&) = delete;
    void* address() const { return address_; }

private:
    HGLOBAL block_;
    void* address_;
};

// The failure with the system's own error code when it left one.
ClipboardFailure systemFailure(const std::string& what) {
    const DWORD code = GetLastError();
    return ClipboardFailure(code ? what + " (system error " + std::to_string(code) + ")" : what);
}

// A new movable block of `size` bytes filled by `fill` with its locked address.
template <typename Fill>
GlobalBlock filledBlock(std::size_t size, FreeBlock free, Fill fill) {
    SetLastError(0);
    GlobalBlock block(GlobalAlloc(GMEM_MOVEABLE, size), free);
    if (!block.get()) throw systemFailure("no memory for the clipboard's copy of the text");
    GlobalLockScope lock(block.get());
    if (!lock.address()) throw systemFailure("the clipboard's copy of the text cannot be locked");
    fill(lock.address());
    return block;
}

}  // namespace

ClipboardCalls systemClipboardCalls() {
    return {OpenClipboard, EmptyClipboard, SetClipboardData, GetClipboardData, CloseClipboard, GlobalFree};
}

TextBlocks makeTextBlocks(const std::string& text, FreeBlock free) {
    const std::size_t n = text.size();
    if (n >= static_cast<std::size_t>(INT_MAX)) throw ClipboardFailure("the text is too long for the clipboard");
    TextBlocks blocks;
    blocks.text = filledBlock(n + 1, free, [&](void* address) {
        auto* bytes = static_cast<char*>(address);
        std::memcpy(bytes, text.data(), n);
        bytes[n] = '\0';
    });

    // Bytes that are no UTF-8 become U+FFFD; each byte gives at most one unit.
    const int length = static_cast<int>(n);
    SetLastError(0);
    const int units = n == 0 ? 0 : MultiByteToWideChar(CP_UTF8, 0, text.data(), length, nullptr, 0);
    if (n != 0 && units <= 0) throw systemFailure("the text cannot be converted to UTF-16");
    const std::size_t count = static_cast<std::size_t>(units);
    blocks.unicode = filledBlock((count + 1) * sizeof(wchar_t), free, [&](void* address) {
        auto* wide = static_cast<wchar_t*>(address);
        if (count != 0 && MultiByteToWideChar(CP_UTF8, 0, text.data(), length, wide, units) != units)
            throw systemFailure("the text cannot be converted to UTF-16");
        wide[count] = L'\0';
    });
    return blocks;
}

const std::string& setClipboardText(const std::string& text) { return setClipboardText(text, systemClipboardCalls()); }

const std::string& setClipboardText(const std::string& text, const ClipboardCalls& calls) {
    TextBlocks blocks = makeTextBlocks(text, calls.freeBlock);
    // Nothing waits for a busy clipboard: the run fails at once.
    OpenClipboardScope clipboard(calls);
    if (!clipboard) throw ClipboardFailure("the clipboard is in use by another program");
    SetLastError(0);
    if (!calls.emptyClipboard()) throw systemFailure("the clipboard cannot be emptied");
    // The system owns a block once it accepts it; one it refused is freed.
    SetLastError(0);
    if (!calls.setClipboardData(CF_TEXT, blocks.text.get())) throw systemFailure("the clipboard refused the text");
    blocks.text.release();
    SetLastError(0);
    if (!calls.setClipboardData(CF_UNICODETEXT, blocks.unicode.get()))
        throw systemFailure("the clipboard refused the text in UTF-16");
    blocks.unicode.release();
    return text;
}

std::string getClipboardText() { return getClipboardText(systemClipboardCalls()); }

std::string getClipboardText(const ClipboardCalls& calls) {
    OpenClipboardScope clipboard(calls);
    if (!clipboard) return {};
    HANDLE data = calls.getClipboardData(CF_TEXT);
    if (!data) return {};
    // The text ends at its first 0 byte, or at the end of the block when a
    // program left none there.
    const SIZE_T size = GlobalSize(data);
    GlobalLockScope lock(data);
    const auto* bytes = static_cast<const char*>(lock.address());
    if (!bytes) return {};
    const void* nul = std::memchr(bytes, 0, size);
    const std::size_t n = nul ? static_cast<std::size_t>(static_cast<const char*>(nul) - bytes) : size;
    return std::string(bytes, n);
}

}  // namespace cliparg
