// The filter library as a host loads it: by name at run time, each export
// bound with dlsym / GetProcAddress.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "picture.h"

namespace pixhost {

struct FilterInfo {
    const char* name;
    bool takesArgument;
    const char* argumentName;
    std::int32_t galleryArgument;  // used by the gallery
    const char* description;
};

const std::vector<FilterInfo>& filters();
// The filter of that name, in any case.
const FilterInfo* findFilter(const std::string& name);
// The filter whose name is a near miss of `name` (a typing slip), if any.
const FilterInfo* nearestFilter(const std::string& name);
// Edits (insertions, deletions, substitutions, swaps of neighbours) between
// two names, ignoring case.
std::size_t nameDistance(const std::string& a, const std::string& b);
// What a filter's argument does over its range, as --list shows it; empty
// for a filter without one.
std::string argumentRange(const FilterInfo& filter);

class FilterLibrary {
public:
    explicit FilterLibrary(const std::string& path);
    ~FilterLibrary();
    FilterLibrary(const FilterLibrary&) = delete;
    FilterLibrary& operator=(const FilterLibrary&) = delete;

    // Runs the filter over the picture in place, through the host's records;
    // it needs no second copy of the pixels.
    void apply(const FilterInfo& filter, std::int32_t argument, Picture& picture) const;

    // The library beside the running program.
    static std::string besideProgram();

private:
    void* handle_ = nullptr;
    std::vector<void*> exports_;
};

}  // namespace pixhost
