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
