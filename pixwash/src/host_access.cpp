/*
 * Turns a host object id into a BitmapView by following a chain of addresses: host object, bitmap
 * object, bitmap info, then the header and the first row. The view points into the host's own
 * memory, so writes through it change the host's bitmap.
 */
#include "bitmap.h"

#include <cstring>

namespace pixwash {
namespace {

std::uintptr_t readAddress(std::uintptr_t at) {
    std::uintptr_t value;
    std::memcpy(&value, reinterpret_cast<const void*>(at), sizeof value);
    return value;
}

std::int32_t readInt32(std::uintptr_t at) {
    std::int32_t value;
    std::memcpy(&value, reinterpret_cast<const void*>(at), sizeof value);
    return value;
}

}  // namespace

std::optional<BitmapView> resolveBitmap(std::int32_t objectId) {
    using namespace records;
    const std::uintptr_t hostObject = hostObjectAddress(objectId);
    const std::uintptr_t bitmapObject = readAddress(hostObject + kHostObjectBitmapObject);
    const std::uintptr_t bitmapInfo = readAddress(bitmapObject + kBitmapObjectBitmapInfo);
    // This test has to precede the two reads below, which use bitmapInfo as their base.
    if (bitmapInfo == 0) return std::nullopt;
    const std::uintptr_t header = readAddress(bitmapInfo + kBitmapInfoHeader);
    const std::uintptr_t firstRow = readAddress(bitmapInfo + kBitmapInfoFirstRow);
    BitmapView view;
    view.firstRow = reinterpret_cast<std::uint8_t*>(firstRow);
    view.width = readInt32(header + kHeaderWidth);
    view.height = readInt32(header + kHeaderHeight);
    return view;
}

}  // namespace pixwash
