// The global memory blocks that carry a text to the Windows clipboard, built
// in full before the clipboard is opened.
#pragma once

#include <windows.h>

#include <string>

namespace cliparg {

// A movable global memory block that is freed unless it was released to
// the clipboard.
class GlobalBlock {
public:
    GlobalBlock() = default;
    explicit GlobalBlock(HGLOBAL handle) : handle_(handle) {}
    ~GlobalBlock() {
        if (handle_) GlobalFree(handle_);
    }
    GlobalBlock(GlobalBlock&& other) noexcept : handle_(other.release()) {}
    GlobalBlock& operator=(GlobalBlock&& other) noexcept {
        if (this != &other) {
            if (handle_) GlobalFree(handle_);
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
    HGLOBAL handle_ = nullptr;
};

// A text in the clipboard's two text formats.
struct TextBlocks {
    GlobalBlock text;     // CF_TEXT: the text's n bytes unchanged and one 0 byte
    GlobalBlock unicode;  // CF_UNICODETEXT: the text read as UTF-8, in UTF-16, and one 0 unit
};

// Builds both blocks of `text`. Raises a ClipboardFailure when memory for a
// block cannot be had or locked; nothing is left allocated then.
TextBlocks makeTextBlocks(const std::string& text);

}  // namespace cliparg
