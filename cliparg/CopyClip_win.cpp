// The Windows clipboard. Every operation opens it with no owner window and
// closes it exactly once before it ends, also when an error passes through.
#include <windows.h>

#include <cstring>

#include "CopyClip.h"

namespace cliparg {
namespace {

// Closes the clipboard when the operation leaves, however it leaves.
class OpenClipboardScope {
public:
    OpenClipboardScope() : open_(OpenClipboard(nullptr) != 0) {}
    ~OpenClipboardScope() {
        if (open_) CloseClipboard();
    }
    OpenClipboardScope(const OpenClipboardScope&) = delete;
    OpenClipboardScope& operator=(const OpenClipboardScope&) = delete;
    explicit operator bool() const { return open_; }

private:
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

}  // namespace

const std::string& setClipboardText(const std::string& text) {
    OpenClipboardScope clipboard;
    if (!clipboard) return text;  // another program holds it: leave it as it is
    EmptyClipboard();
    const std::size_t n = text.size();
    HGLOBAL block = GlobalAlloc(GMEM_MOVEABLE, n + 1);
    if (!block) return text;  // the clipboard stays empty
    bool copied = false;
    {
        GlobalLockScope lock(block);
        if (auto* bytes = static_cast<char*>(lock.address())) {
            std::memcpy(bytes, text.data(), n);
            bytes[n] = '\0';
            copied = true;
        }
    }
    // A block the clipboard did not take is still ours to free.
    if (!copied || !SetClipboardData(CF_TEXT, block)) GlobalFree(block);
    return text;
}

std::string getClipboardText() {
    OpenClipboardScope clipboard;
    if (!clipboard) return {};
    HANDLE data = GetClipboardData(CF_TEXT);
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
