// The two blocks that carry a text to the Windows clipboard, read straight
// from the blocks themselves: their sizes and every byte, terminators
// included (a reader on the clipboard could not see a missing one, as the
// system may end a block with a 0 of its own).
#include <gtest/gtest.h>

#include <string>

#include "CopyClip_win.h"

namespace {

std::string bytesOf(HGLOBAL block) {
    const SIZE_T size = GlobalSize(block);
    const void* address = GlobalLock(block);
    EXPECT_NE(address, nullptr);
    if (!address) return {};
    std::string bytes(static_cast<const char*>(address), size);
    GlobalUnlock(block);
    return bytes;
}

std::string unitsOf(const std::u16string& units) {
    return std::string(reinterpret_cast<const char*>(units.data()), units.size() * 2);
}

}  // namespace

TEST(TextBlocks, TheBytesWithOne0AndTheUtf16WithItsTerminator) {
    const struct {
        std::string text;
        std::string block;
        std::u16string unicode;
    } cases[] = {
        {"abc", std::string("abc\0", 4), std::u16string(u"abc\0", 4)},
        {"", std::string("\0", 1), std::u16string(u"\0", 1)},
        {std::string("a\0b", 3), std::string("a\0b\0", 4), std::u16string(u"a\0b\0", 4)},
        {"h\xC3\xA9llo \xE6\x97\xA5 \xF0\x9F\x98\x80", "h\xC3\xA9llo \xE6\x97\xA5 \xF0\x9F\x98\x80" + std::string(1, '\0'),
         std::u16string(u"h\u00e9llo \u65e5 \U0001F600\0", 11)},
        // Bytes that are no UTF-8 stay as they are in CF_TEXT.
        {"\xFF" "a", std::string("\xFF" "a\0", 3), std::u16string(u"\uFFFDa\0", 3)},
    };
    for (const auto& c : cases) {
        const cliparg::TextBlocks blocks = cliparg::makeTextBlocks(c.text);
        ASSERT_NE(blocks.text.get(), nullptr);
        ASSERT_NE(blocks.unicode.get(), nullptr);
        EXPECT_EQ(GlobalFlags(blocks.text.get()) & GMEM_LOCKCOUNT, 0u) << "left locked";
        EXPECT_EQ(bytesOf(blocks.text.get()), c.block) << "CF_TEXT of " << testing::PrintToString(c.text);
        EXPECT_EQ(bytesOf(blocks.unicode.get()), unitsOf(c.unicode)) << "CF_UNICODETEXT of " << testing::PrintToString(c.text);
    }
}
