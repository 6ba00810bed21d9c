// Host bitmap access: the view every pass works on, and the one operation
// that reads the host's records.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>

namespace pixwash {

// What a pass is given of a bitmap: the address of row 0 and its size.
// Row r begins width * 4 bytes below row r - 1.
struct BitmapView {
    std::uint8_t* firstRow;
    std::int32_t width;
    std::int32_t height;
};

// Rows begin .. end - 1 of a view (begin < end <= height). Every pass is a
// walk over such a range, the whole pass the range of all rows. A walk over
// a range reads row begin - 1 as the walk before it left that row, and the
// rows after the range that the filter looks ahead at with their input
// values; nothing else of the view.
struct RowRange {
    std::size_t begin, end;
};

// The helpers below have internal linkage: every object that uses them gets
// its own copy, so an object built for another instruction set never
// contributes a definition that the linker could pick for this one.
namespace {

// Pixels per row and rows of a view that is not empty, as sizes.
inline std::size_t widthOf(const BitmapView& view) { return static_cast<std::uint32_t>(view.width); }
inline std::size_t heightOf(const BitmapView& view) { return static_cast<std::uint32_t>(view.height); }

// Bytes from one row to the next. Only meaningful for width > 0.
inline std::size_t rowStride(const BitmapView& view) { return widthOf(view) * 4u; }

// Address of byte 0 of column 0 of row r (r < height, width > 0).
inline std::uint8_t* rowAt(const BitmapView& view, std::size_t r) { return view.firstRow - r * rowStride(view); }

// Address of column c of a row.
inline std::uint8_t* pixelAt(std::uint8_t* row, std::size_t c) { return row + 4u * c; }
inline const std::uint8_t* pixelAt(const std::uint8_t* row, std::size_t c) { return row + 4u * c; }

inline bool isEmpty(const BitmapView& view) { return view.width <= 0 || view.height <= 0; }

// Every row of a view that is not empty.
inline RowRange allRows(const BitmapView& view) { return {0, heightOf(view)}; }

}  // namespace

// Field offsets of the host's records. Address fields are pointer-sized;
// on a 32-bit target this is exactly the 32-bit layout, on a 64-bit one
// the same field order with 8-byte addresses.
namespace records {
inline constexpr std::size_t kAddressSize = sizeof(void*);
inline constexpr std::size_t kHostObjectBitmapObject = 16;
inline constexpr std::size_t kBitmapObjectBitmapInfo = 8;
inline constexpr std::size_t kBitmapInfoHeader = 8;
inline constexpr std::size_t kBitmapInfoFirstRow = 8 + kAddressSize;
inline constexpr std::size_t kHeaderWidth = 4;
inline constexpr std::size_t kHeaderHeight = 8;
}  // namespace records

// Address of the HostObjectRecord that an ObjectId designates: twice the
// identifier, modulo 2^32 on a 32-bit target; on a 64-bit target the
// identifier is taken as unsigned and doubled without wrap-around.
inline std::uintptr_t hostObjectAddress(std::int32_t objectId) {
    const auto id = static_cast<std::uintptr_t>(static_cast<std::uint32_t>(objectId));
    return id + id;
}

// Follows the host's records from objectId to the pixel rows. Gives none when
// the object has no pixel storage (a null bitmapInfo); nothing else is tested.
std::optional<BitmapView> resolveBitmap(std::int32_t objectId);

}  // namespace pixwash
