// CopyClip against a clipboard that accepts or refuses each call as a case
// says: who frees which block, and that a clipboard it opened is closed
// exactly once, whichever way the operation leaves. The blocks are real
// global memory; the clipboard calls are the test's own and never reach the
// desktop's clipboard.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "CopyClip.h"
#include "CopyClip_win.h"
#include "error.h"

namespace {

// What the stand-in clipboard does and what it was asked. One operation
// runs at a time; every test starts from a fresh script.
struct Script {
    bool open = true, empty = true, takeText = true, takeUnicode = true;
    HANDLE data = nullptr;  // what GetClipboardData gives
    int opens = 0, closes = 0, empties = 0;
    std::vector<std::pair<UINT, HANDLE>> offered;  // SetClipboardData's arguments, in order
    std::vector<HANDLE> taken;                     // the blocks it accepted
    std::vector<HGLOBAL> freed;                    // the blocks freed through the table
};
Script script;

BOOL WINAPI openClipboard(HWND owner) {
    ++script.opens;
    return owner == nullptr && script.open;
}
BOOL WINAPI emptyClipboard() {
    ++script.empties;
    return script.empty;
}
HANDLE WINAPI setClipboardData(UINT format, HANDLE data) {
    script.offered.push_back({format, data});
    const bool take = format == CF_TEXT ? script.takeText : format == CF_UNICODETEXT && script.takeUnicode;
    if (!take) {
        SetLastError(ERROR_NOT_ENOUGH_MEMORY);
        return nullptr;
    }
    script.taken.push_back(data);
    return data;
}
HANDLE WINAPI getClipboardData(UINT format) { return format == CF_TEXT ? script.data : nullptr; }
BOOL WINAPI closeClipboard() {
    ++script.closes;
    return TRUE;
}
HGLOBAL WINAPI freeBlock(HGLOBAL block) {
    script.freed.push_back(block);
    return GlobalFree(block);
}

const cliparg::ClipboardCalls kCalls{openClipboard, emptyClipboard, setClipboardData, getClipboardData,
                                     closeClipboard, freeBlock};

std::size_t timesFreed(HANDLE block) { return std::size_t(std::count(script.freed.begin(), script.freed.end(), block)); }

// A block of `bytes` as another program would leave it on the clipboard.
HGLOBAL blockOf(const std::string& bytes) {
    HGLOBAL block = GlobalAlloc(GMEM_MOVEABLE, bytes.size());
    std::copy(bytes.begin(), bytes.end(), static_cast<char*>(GlobalLock(block)));
    GlobalUnlock(block);
    return block;
}

}  // namespace

// Every block the clipboard did not take is freed once, and only those: a
// taken one is the system's. The text's two blocks are offered in order,
// the second only after the first was taken.
TEST(ClipboardCalls, SetFreesExactlyTheBlocksNotTaken) {
    const struct {
        const char* what;
        bool open, empty, takeText, takeUnicode;
        std::size_t offered;  // blocks offered to SetClipboardData
        const char* failure;  // the start of the ClipboardFailure's message, or null
    } cases[] = {
        {"both taken", true, true, true, true, 2, nullptr},
        {"clipboard held elsewhere", false, true, true, true, 0, "the clipboard is in use by another program"},
        {"not emptied", true, false, true, true, 0, "the clipboard cannot be emptied"},
        {"CF_TEXT refused", true, true, false, true, 1, "the clipboard refused the text ("},
        {"CF_UNICODETEXT refused", true, true, true, false, 2, "the clipboard refused the text in UTF-16 ("},
        {"both refusing", true, true, false, false, 1, "the clipboard refused the text ("},
    };
    for (const auto& c : cases) {
        script = Script{};
        script.open = c.open;
        script.empty = c.empty;
        script.takeText = c.takeText;
        script.takeUnicode = c.takeUnicode;
        const std::string text = "abc";
        std::string failure;
        try {
            const std::string& result = cliparg::setClipboardText(text, kCalls);
            EXPECT_EQ(&result, &text) << c.what;
        } catch (const cliparg::ClipboardFailure& e) {
            failure = e.what();
        }
        EXPECT_TRUE(c.failure ? failure.starts_with(c.failure) : failure.empty()) << c.what << ": [" << failure << "]";

        EXPECT_EQ(script.opens, 1) << c.what;
        EXPECT_EQ(script.closes, c.open ? 1 : 0) << c.what << ": closed once if opened, else never";
        EXPECT_EQ(script.empties, c.open ? 1 : 0) << c.what;
        ASSERT_EQ(script.offered.size(), c.offered) << c.what;
        const UINT formats[] = {CF_TEXT, CF_UNICODETEXT};
        for (std::size_t i = 0; i < c.offered; ++i) EXPECT_EQ(script.offered[i].first, formats[i]) << c.what;

        // Two blocks were made (CF_TEXT's and CF_UNICODETEXT's); the ones
        // not taken were freed once each, the taken ones never.
        const std::size_t made = script.freed.size() + script.taken.size();
        EXPECT_EQ(made, 2u) << c.what << ": " << script.freed.size() << " freed, " << script.taken.size() << " taken";
        for (HGLOBAL block : script.freed) EXPECT_EQ(timesFreed(block), 1u) << c.what << ": a block freed twice";
        for (HANDLE block : script.taken) {
            EXPECT_EQ(timesFreed(block), 0u) << c.what << ": a block the clipboard took was freed";
            GlobalFree(block);  // the stand-in clipboard lets go of it
        }
        for (auto [format, block] : script.offered) {
            if (std::find(script.taken.begin(), script.taken.end(), block) != script.taken.end()) continue;
            EXPECT_EQ(timesFreed(block), 1u) << c.what << ": the refused block of format " << format;
        }
    }
}

// Reading: the clipboard it opened is closed once, also when it holds no
// text; the block it reads stays the clipboard's.
TEST(ClipboardCalls, GetClosesWhatItOpenedAndFreesNothing) {
    const std::string abc("abc\0", 4);
    const struct {
        const char* what;
        bool open;
        const std::string* bytes;  // the CF_TEXT block, or null for none
        std::string want;
    } cases[] = {
        {"a text", true, &abc, "abc"},
        {"no text", true, nullptr, ""},
        {"clipboard held elsewhere", false, &abc, ""},
    };
    for (const auto& c : cases) {
        script = Script{};
        script.open = c.open;
        script.data = c.bytes ? blockOf(*c.bytes) : nullptr;
        EXPECT_EQ(cliparg::getClipboardText(kCalls), c.want) << c.what;
        EXPECT_EQ(script.opens, 1) << c.what;
        EXPECT_EQ(script.closes, c.open ? 1 : 0) << c.what;
        EXPECT_TRUE(script.freed.empty()) << c.what;
        if (script.data) {
            EXPECT_EQ(GlobalFlags(script.data) & GMEM_LOCKCOUNT, 0u) << c.what << ": left locked";
            GlobalFree(script.data);
        }
    }
}
