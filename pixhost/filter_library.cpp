/*
 * Loads the shared library of picture filters and runs one of its exports on a picture. A single
 * static table, built once from the library's own macro list, drives the rest: name lookup
 * searches it, the constructor resolves one export per entry, and apply() uses an entry's position
 * in it to pick the export. A caller therefore finds an entry first and passes that same entry to
 * apply(). Lookup ignores ASCII case, and a separate search offers the closest name for a misspelt
 * one.
 */
#include "filter_library.h"

#include <algorithm>
#include <cctype>
#include <cstring>
#include <deque>

#define PIXWASH_NO_PROTOTYPES
#include "host_records.h"
#include "pixwash.h"
#include "pixwash_filters.h"

#include "files.h"
#include "pixwash_version.h"

#if defined(_WIN32)
#include <windows.h>
#else
#include <dlfcn.h>
#include <unistd.h>
#endif

namespace pixhost {

// The filter library's own list, with the argument named as the command
// line shows it (AMOUNT, COPYCOUNT).
const std::vector<FilterInfo>& filters() {
    static const std::vector<FilterInfo> all = [] {
        // FilterInfo keeps bare pointers into these strings, so they must stay put: a deque does
        // not move its elements when it grows at the end, where a vector would. Being static, it
        // outlives this initializer.
        static std::deque<std::string> argumentNames;
        auto shown = [](std::string name) {
            // The cast to unsigned char matters because toupper is undefined for negative values
            // other than EOF.
            for (char& ch : name) ch = static_cast<char>(std::toupper(static_cast<unsigned char>(ch)));
            return argumentNames.emplace_back(std::move(name)).c_str();
        };
// The stringized name serves both as the name users type and as the symbol looked up in the
// library, so it must match the export exactly.
#define PIXHOST_FILTER(Name, pass, ordinal, description) FilterInfo{#Name, false, nullptr, 0, description},
#define PIXHOST_FILTER_WITH_ARGUMENT(Name, pass, ordinal, argument, example, description) \
    FilterInfo{#Name, true, shown(#argument), example, description},
        return std::vector<FilterInfo>{PIXWASH_FILTERS(PIXHOST_FILTER, PIXHOST_FILTER_WITH_ARGUMENT)};
#undef PIXHOST_FILTER
#undef PIXHOST_FILTER_WITH_ARGUMENT
    }();
    return all;
}

namespace {

char lowerAscii(char c) { return c >= 'A' && c <= 'Z' ? char(c - 'A' + 'a') : c; }

bool sameIgnoringCase(const std::string& a, const char* b) {
    const std::size_t n = std::strlen(b);
    if (a.size() != n) return false;
    for (std::size_t i = 0; i < n; ++i)
        if (lowerAscii(a[i]) != lowerAscii(b[i])) return false;
    return true;
}

}  // namespace

// Edit distance, ignoring ASCII case, where d[i][j] is the cost of turning the first i characters
// of a into the first j of b. Inserting, deleting or replacing a character costs 1.
std::size_t nameDistance(const std::string& a, const std::string& b) {
    const std::size_t n = a.size(), m = b.size();
    std::vector<std::vector<std::size_t>> d(n + 1, std::vector<std::size_t>(m + 1));
    for (std::size_t i = 0; i <= n; ++i) d[i][0] = i;
    for (std::size_t j = 0; j <= m; ++j) d[0][j] = j;
    for (std::size_t i = 1; i <= n; ++i)
        for (std::size_t j = 1; j <= m; ++j) {
            const bool same = lowerAscii(a[i - 1]) == lowerAscii(b[j - 1]);
            d[i][j] = std::min({d[i - 1][j] + 1, d[i][j - 1] + 1, d[i - 1][j - 1] + (same ? 0 : 1)});
            // Two neighbouring characters swapped count as one edit instead of two replacements:
            // "Forst" is 1 away from "Frost", not 2.
            if (i > 1 && j > 1 && lowerAscii(a[i - 1]) == lowerAscii(b[j - 2]) &&
                lowerAscii(a[i - 2]) == lowerAscii(b[j - 1]))
                d[i][j] = std::min(d[i][j], d[i - 2][j - 2] + 1);
        }
    return d[n][m];
}

std::string argumentRange(const FilterInfo& filter) {
    const std::string name = filter.name;
    if (name == "Brighten") return "useful AMOUNT: 1 to 255 (255 and more: white); a negative one only with --wrap";
    if (name == "Darken") return "useful AMOUNT: 1 to 255 (255 and more: black); a negative one only with --wrap";
    if (name == "Frost") return "useful COPYCOUNT: 1 (any larger one is the same)";
    return std::string();
}

// The result points into the static table, so it stays valid and can be handed to apply(); null
// when no name matches.
const FilterInfo* findFilter(const std::string& name) {
    for (const FilterInfo& f : filters())
        if (sameIgnoringCase(name, f.name)) return &f;
    return nullptr;
}

const FilterInfo* nearestFilter(const std::string& name) {
    const FilterInfo* best = nullptr;
    std::size_t bestDistance = 3;  // at most two edits away
    for (const FilterInfo& f : filters()) {
        const std::size_t d = nameDistance(name, f.name);
        // Short names get a tighter limit, so that they don't match almost anything: three letters
        // allow one edit (3 / 2 + 1 = 2, and d must be below it), five allow two. On a tie the
        // earlier entry wins.
        if (d < bestDistance && d < std::strlen(f.name) / 2 + 1) best = &f, bestDistance = d;
    }
    return best;
}

FilterLibrary::FilterLibrary(const std::string& path) {
#if defined(_WIN32)
    handle_ = reinterpret_cast<void*>(LoadLibraryW(widen(path).c_str()));
    if (!handle_) throw Failure(1, path + ": cannot load the filter library: " + lastSystemError());
#else
    // RTLD_NOW makes unresolved functions fail here rather than in the middle of a filter;
    // RTLD_LOCAL keeps the library's symbols from serving libraries loaded later.
    handle_ = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (!handle_) throw Failure(1, std::string("cannot load the filter library: ") + dlerror());
#endif
    for (const FilterInfo& f : filters()) {
#if defined(_WIN32)
        void* symbol = reinterpret_cast<void*>(GetProcAddress(static_cast<HMODULE>(handle_), f.name));
#else
        void* symbol = dlsym(handle_, f.name);
#endif
        if (!symbol) throw Failure(1, path + ": the filter library has no export " + f.name);
        // Pushed in table order, so exports_[i] belongs to filters()[i]; apply() relies on it.
        exports_.push_back(symbol);
    }
}

FilterLibrary::~FilterLibrary() {
#if defined(_WIN32)
    FreeLibrary(static_cast<HMODULE>(handle_));
#else
    dlclose(handle_);
#endif
}

void FilterLibrary::apply(const FilterInfo& filter, std::int32_t argument, Picture& picture) const {
    void* arena = pixwash::host::allocateRecordArena(pixwash::host::kRecordsSize);
    if (!arena) throw Failure(1, "cannot reserve memory for the bitmap records");
    // The picture is laid out as a bitmap of the library's: its top row is
    // row 0, the first row of the records.
    const std::int32_t objectId = pixwash::host::layRecords(arena, picture.row(0), picture.width(), picture.height());
    // The index comes from the entry's address, so filter must be a reference into filters()
    // itself; a copy would give a meaningless index.
    void* symbol = exports_[std::size_t(&filter - filters().data())];
    // The cast must agree with the export's real signature, which takesArgument decides; without
    // it, argument is ignored.
    if (filter.takesArgument)
        reinterpret_cast<PixwashFilterWithArgument>(symbol)(objectId, argument);
    else
        reinterpret_cast<PixwashFilter>(symbol)(objectId);
    pixwash::host::freeRecordArena(arena, pixwash::host::kRecordsSize);
}

std::string FilterLibrary::besideProgram() {
#if defined(_WIN32)
    std::vector<wchar_t> path(32768);
    const DWORD n = GetModuleFileNameW(nullptr, path.data(), DWORD(path.size() - 1));
    // On failure n is 0, which leaves an empty path and so the bare library name below.
    path[n < path.size() ? n : path.size() - 1] = L'\0';
    const std::string self = narrow(path.data());
    const auto slash = self.find_last_of("\\/");
    return (slash == std::string::npos ? std::string() : self.substr(0, slash + 1)) + "pixwash.dll";
#else
    char path[4096];
    const ssize_t n = readlink("/proc/self/exe", path, sizeof path - 1);
    // readlink writes no terminating null, so the string is built from the returned length.
    std::string self = n > 0 ? std::string(path, std::size_t(n)) : std::string();
    const auto slash = self.find_last_of('/');
    // The "./" keeps a slash in the name: dlopen takes a name with a slash as a path, and searches
    // the library directories for one without.
    const std::string beside = (slash == std::string::npos ? std::string("./") : self.substr(0, slash + 1)) + "libpixwash.so";
    // Installed, the program lies in bin/ and the library in lib/, which its
    // RUNPATH names: it is found there by its soname.
    if (access(beside.c_str(), F_OK) != 0) return "libpixwash.so." + std::to_string(PIXWASH_VERSION_MAJOR);
    return beside;
#endif
}

}  // namespace pixhost
