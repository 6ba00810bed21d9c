#include "filter_library.h"

#include <cctype>
#include <cstring>
#include <deque>

#define PIXWASH_NO_PROTOTYPES
#include "host_records.h"
#include "pixwash.h"
#include "pixwash_filters.h"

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
        static std::deque<std::string> argumentNames;
        auto shown = [](std::string name) {
            for (char& ch : name) ch = static_cast<char>(std::toupper(static_cast<unsigned char>(ch)));
            return argumentNames.emplace_back(std::move(name)).c_str();
        };
#define PIXHOST_FILTER(Name, pass, ordinal, description) FilterInfo{#Name, false, nullptr, 0, description},
#define PIXHOST_FILTER_WITH_ARGUMENT(Name, pass, ordinal, argument, example, description) \
    FilterInfo{#Name, true, shown(#argument), example, description},
        return std::vector<FilterInfo>{PIXWASH_FILTERS(PIXHOST_FILTER, PIXHOST_FILTER_WITH_ARGUMENT)};
#undef PIXHOST_FILTER
#undef PIXHOST_FILTER_WITH_ARGUMENT
    }();
    return all;
}

const FilterInfo* findFilter(const std::string& name) {
    for (const FilterInfo& f : filters())
        if (name == f.name) return &f;
    return nullptr;
}

FilterLibrary::FilterLibrary(const std::string& path) {
#if defined(_WIN32)
    handle_ = reinterpret_cast<void*>(LoadLibraryA(path.c_str()));
    if (!handle_) throw Failure(1, path + ": cannot load the filter library (error " + std::to_string(GetLastError()) + ")");
#else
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
    const std::int32_t w = picture.width, h = picture.height;
    const std::size_t stride = std::size_t(w) * 4;
    // The host's bitmap is bottom-up: the picture's top row is row 0 and
    // lies highest in memory, as in a bottom-up DIB; pixels are BGRA.
    std::vector<std::uint8_t> storage(stride * std::size_t(h));
    std::uint8_t* firstRow = storage.data() + stride * std::size_t(h - 1);
    for (std::int32_t r = 0; r < h; ++r) {
        std::uint8_t* row = firstRow - stride * std::size_t(r);
        const std::uint8_t* src = picture.rgba.data() + stride * std::size_t(r);
        for (std::int32_t c = 0; c < w; ++c) {
            row[4 * c + 0] = src[4 * c + 2];
            row[4 * c + 1] = src[4 * c + 1];
            row[4 * c + 2] = src[4 * c + 0];
            row[4 * c + 3] = src[4 * c + 3];
        }
    }

    void* arena = pixwash::host::allocateRecordArena(pixwash::host::kRecordsSize);
    if (!arena) throw Failure(1, "cannot reserve memory for the bitmap records");
    const std::int32_t objectId = pixwash::host::layRecords(arena, firstRow, w, h);
    void* symbol = exports_[std::size_t(&filter - filters().data())];
    if (filter.takesArgument)
        reinterpret_cast<PixwashFilterWithArgument>(symbol)(objectId, argument);
    else
        reinterpret_cast<PixwashFilter>(symbol)(objectId);
    pixwash::host::freeRecordArena(arena, pixwash::host::kRecordsSize);

    for (std::int32_t r = 0; r < h; ++r) {
        const std::uint8_t* row = firstRow - stride * std::size_t(r);
        std::uint8_t* dst = picture.rgba.data() + stride * std::size_t(r);
        for (std::int32_t c = 0; c < w; ++c) {
            dst[4 * c + 0] = row[4 * c + 2];
            dst[4 * c + 1] = row[4 * c + 1];
            dst[4 * c + 2] = row[4 * c + 0];
            dst[4 * c + 3] = row[4 * c + 3];
        }
    }
}

std::string FilterLibrary::besideProgram() {
#if defined(_WIN32)
    char path[MAX_PATH * 2];
    const DWORD n = GetModuleFileNameA(nullptr, path, sizeof path);
    std::string self(path, n);
    const auto slash = self.find_last_of("\\/");
    return (slash == std::string::npos ? std::string() : self.substr(0, slash + 1)) + "pixwash.dll";
#else
    char path[4096];
    const ssize_t n = readlink("/proc/self/exe", path, sizeof path - 1);
    std::string self = n > 0 ? std::string(path, std::size_t(n)) : std::string();
    const auto slash = self.find_last_of('/');
    return (slash == std::string::npos ? std::string("./") : self.substr(0, slash + 1)) + "libpixwash.so";
#endif
}

}  // namespace pixhost
