/*
 * Finds the size-by-size entry in an icon file's directory and converts its bitmap into top-down
 * RGBA rows. find_image checks the directory and returns that entry's bytes. decode_window_icon
 * then checks the bitmap header, flips the rows and reorders the channels. When the colour data
 * carries no alpha, it takes transparency from the 1-bit mask.
 */
#include "config/window_icon.h"

#include <algorithm>

namespace orvelle::config {

namespace {

std::uint32_t le16(std::span<const std::uint8_t> b, std::size_t at) {
    return b[at] | (b[at + 1] << 8);
}
std::uint32_t le32(std::span<const std::uint8_t> b, std::size_t at) {
    // The top byte is widened first so that the shift by 24 stays unsigned.
    return b[at] | (b[at + 1] << 8) | (b[at + 2] << 16) | (static_cast<std::uint32_t>(b[at + 3]) << 24);
}

constexpr std::size_t DIR_SIZE = 6, ENTRY_SIZE = 16, HEADER_SIZE = 40;

// The bytes of the directory entry whose image is size x size.
std::optional<std::span<const std::uint8_t>> find_image(std::span<const std::uint8_t> ico, std::uint32_t size) {
    if (ico.size() < DIR_SIZE || le16(ico, 0) != 0 || le16(ico, 2) != 1) return std::nullopt;
    const std::uint32_t count = le16(ico, 4);
    if (ico.size() < DIR_SIZE + count * ENTRY_SIZE) return std::nullopt;
    for (std::uint32_t i = 0; i < count; ++i) {
        const std::size_t entry = DIR_SIZE + i * ENTRY_SIZE;
        // A width or height byte of 0 means 256, so only sizes 1 to 256 can ever match.
        const std::uint32_t width = ico[entry] ? ico[entry] : 256;
        const std::uint32_t height = ico[entry + 1] ? ico[entry + 1] : 256;
        if (width != size || height != size) continue;
        // The first matching entry wins; the 64-bit sum cannot wrap, and if the entry's bytes lie
        // outside the file, no later entry is tried.
        const std::uint64_t length = le32(ico, entry + 8), offset = le32(ico, entry + 12);
        if (offset + length > ico.size()) return std::nullopt;
        return ico.subspan(offset, length);
    }
    return std::nullopt;
}

}  // namespace

std::optional<platform::RgbaImage> decode_window_icon(std::span<const std::uint8_t> ico, std::uint32_t size) {
    if (size == 0) size = LARGE_ICON_SIZE;
    auto image = find_image(ico, size);
    // Pixel rows begin right after the header, whose own size field must be at least 40.
    if (!image || image->size() < HEADER_SIZE || le32(*image, 0) < HEADER_SIZE) return std::nullopt;
    const auto& bmp = *image;
    const std::uint32_t header = le32(bmp, 0);
    // Width and height are read as signed, so a top-down bitmap's negative height fails the check
    // below.
    const auto width = static_cast<std::int32_t>(le32(bmp, 4));
    const auto height = static_cast<std::int32_t>(le32(bmp, 8));
    const std::uint32_t bits = le16(bmp, 14), compression = le32(bmp, 16);
    // An icon's bitmap is twice as high: the colour rows, then the mask rows.
    if (width != static_cast<std::int32_t>(size) || height != static_cast<std::int32_t>(2 * size)) return std::nullopt;
    if (compression != 0 || (bits != 32 && bits != 24)) return std::nullopt;

    // Rows are padded to 4 bytes: size 21 at 24 bits needs 63 bytes and takes 64, and a 32-pixel
    // mask row takes 4 bytes at one bit per pixel.
    const std::size_t colour_stride = ((std::size_t{size} * bits + 31) / 32) * 4;
    const std::size_t mask_stride = ((std::size_t{size} + 31) / 32) * 4;
    const std::size_t colour_at = header, mask_at = colour_at + colour_stride * size;
    // This one check covers both the colour rows and the mask rows that follow them.
    if (bmp.size() < mask_at + mask_stride * size) return std::nullopt;

    platform::RgbaImage out{size, size, std::vector<std::uint8_t>(std::size_t{size} * size * 4)};
    const std::size_t bytes_per_pixel = bits / 8;
    bool any_alpha = false;
    for (std::uint32_t row = 0; row < size; ++row) {
        // Bitmap rows run bottom to top.
        const std::size_t src = colour_at + (size - 1 - row) * colour_stride;
        for (std::uint32_t col = 0; col < size; ++col) {
            const std::uint8_t* px = &bmp[src + col * bytes_per_pixel];
            std::uint8_t* dst = &out.pixels[(std::size_t{row} * size + col) * 4];
            dst[0] = px[2];  // blue, green, red, alpha -> red, green, blue, alpha
            dst[1] = px[1];
            dst[2] = px[0];
            // 24-bit pixels get alpha 0, so they always fall back to the mask.
            dst[3] = bytes_per_pixel == 4 ? px[3] : 0;
            any_alpha = any_alpha || dst[3] != 0;
        }
    }
    if (!any_alpha) {
        // No alpha channel worth the name: the mask decides, black (0) opaque.
        for (std::uint32_t row = 0; row < size; ++row) {
            const std::size_t src = mask_at + (size - 1 - row) * mask_stride;
            for (std::uint32_t col = 0; col < size; ++col) {
                // Mask bits run from the high bit of each byte, so column 0 is bit 7 of the row's
                // first byte.
                const bool transparent = (bmp[src + col / 8] >> (7 - col % 8)) & 1;
                out.pixels[(std::size_t{row} * size + col) * 4 + 3] = transparent ? 0 : 255;
            }
        }
    }
    return out;
}

}  // namespace orvelle::config
