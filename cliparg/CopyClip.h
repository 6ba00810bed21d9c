// Text on the clipboard. The text's bytes are stored and read back unchanged
// as CF_TEXT; on Windows the text is also placed in UTF-16, read as UTF-8, so
// that programs that ask for Unicode text get it as typed.
#pragma once

#include <string>

namespace cliparg {

// Replaces the clipboard's content with `text` and returns `text`. When the
// text cannot be placed (the clipboard is held by another program, memory
// runs out, the system or the desktop's clipboard tool refuses) it raises a
// ClipboardFailure; on Windows the clipboard then keeps its earlier content
// unless the system refused the text after it had been emptied.
const std::string& setClipboardText(const std::string& text);

// The clipboard's CF_TEXT text up to its first 0 byte; empty when the
// clipboard cannot be opened or holds no text.
std::string getClipboardText();

}  // namespace cliparg
