// The global memory blocks that carry a text to the Windows clipboard, built
// in full before the clipboard is opened, and the clipboard functions that
// CopyClip calls, as a table that the tests can fill with their own.
#pragma once

#include <windows.h>

#include <string>

namespace cliparg {

// Frees a global memory block: GlobalFree, or what a test puts in its place.
using FreeBlock = HGLOBAL(WINAPI*)(HGLOBAL block);

// A movable global memory block that is freed, through `free`, unless it
// was released to the clipboard.
class GlobalBlock {
public:
    GlobalBlock() = default;
    explicit GlobalBlock(HGLOBAL handle, FreeBlock free = GlobalFree) : handle_(handle), free_(free) {}
    ~GlobalBlock() { reset(); }
    GlobalBlock(GlobalBlock&& other) noexcept : free_(other.free_) { handle_ = other.release(); }
    GlobalBlock& operator=(GlobalBlock&& other) noexcept {
        if (this != &other) {
            reset();
            free_ = other.free_;
            handle_ = other.release();
        }
        return *this;
    }
    HGLOBAL get() const { return handle_; }
    HGLOBAL release() {
        HGLOBAL handle = handle_;
        handle_ = nullptr;
        return handle;
    }

private:
    void reset() {
        if (handle_) free_(handle_);
        handle_ = nullptr;
    }
    HGLOBAL handle_ = nullptr;
    FreeBlock free_ = GlobalFree;
};

// A text in the clipboard's two text formats.
struct TextBlocks {
    GlobalBlock text;     // CF_TEXT: the text's n bytes unchanged and one 0 byte
    GlobalBlock unicode;  // CF_UNICODETEXT: the text read as UTF-8, in UTF-16, and one 0 unit
};

// Builds both blocks of `text`, each to be freed through `free`. Raises a
// ClipboardFailure when memory for a block cannot be had or locked; nothing
// is left allocated then.
TextBlocks makeTextBlocks(const std::string& text, FreeBlock free = GlobalFree);

// The system's clipboard functions that CopyClip calls, and the one that
// frees a block the clipboard did not take: the system's own in the
// program, others in the tests.
struct ClipboardCalls {
    BOOL(WINAPI* openClipboard)(HWND owner);
    BOOL(WINAPI* emptyClipboard)();
    HANDLE(WINAPI* setClipboardData)(UINT format, HANDLE data);
    HANDLE(WINAPI* getClipboardData)(UINT format);
    BOOL(WINAPI* closeClipboard)();
    FreeBlock freeBlock;
};

// OpenClipboard, EmptyClipboard, SetClipboardData, GetClipboardData,
// CloseClipboard and GlobalFree.
ClipboardCalls systemClipboardCalls();

// setClipboardText and getClipboardText (CopyClip.h) through `calls`.
const std::string& setClipboardText(const std::string& text, const ClipboardCalls& calls);
std::string getClipboardText(const ClipboardCalls& calls);

}  // namespace cliparg
