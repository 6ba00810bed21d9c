// Text on the clipboard, as CF_TEXT bytes: no conversion of encodings in
// either direction.
#pragma once

#include <string>

namespace cliparg {

// Replaces the clipboard's content with `text` and returns `text`. When the
// clipboard is held by another program it does nothing and reports nothing.
const std::string& setClipboardText(const std::string& text);

// The clipboard's text up to its first 0 byte; empty when the clipboard
// cannot be opened or holds no text.
std::string getClipboardText();

}  // namespace cliparg
