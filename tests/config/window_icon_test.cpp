/*
 * Tests decode_window_icon against icon files built in memory by make_ico, then against the
 * embedded brand icon. make_ico writes one uncompressed 32-bit or 24-bit bitmap entry whose pixels
 * come from callbacks, so each case controls colour, alpha and mask per pixel. The malformed cases
 * damage single fields of one good file. The decoded image is read back top-down as R, G, B, A
 * through pixel().
 */
#include <gtest/gtest.h>

#include <functional>

#include "config/shell_assets.h"
#include "config/window_icon.h"

using orvelle::config::decode_window_icon;

namespace {

// Little-endian writes, the byte order of every ICO and bitmap field.
void put16(std::vector<std::uint8_t>& b, std::size_t at, std::uint32_t v) {
    b[at] = v & 0xFF;
    b[at + 1] = (v >> 8) & 0xFF;
}
void put32(std::vector<std::uint8_t>& b, std::size_t at, std::uint32_t v) {
    for (int i = 0; i < 4; ++i) b[at + i] = (v >> (8 * i)) & 0xFF;
}

struct IconSpec {
    // By default a 32x32, 32-bit entry whose mask marks no pixel transparent.
    std::uint32_t size = 32;
    std::uint32_t bits = 32;
    // Colour of the pixel at (row, col) counted from the top, as B, G, R, A.
    std::function<std::array<std::uint8_t, 4>(std::uint32_t, std::uint32_t)> colour;
    // Mask bit (1 = transparent) at (row, col) from the top.
    std::function<bool(std::uint32_t, std::uint32_t)> mask = [](auto, auto) { return false; };
};

std::vector<std::uint8_t> make_ico(const IconSpec& spec) {
    const std::uint32_t n = spec.size;
    // Rows are padded to whole 4-byte words. For 32 pixels a 32-bit row is 128 bytes, a 24-bit row
    // 96 and a mask row 4, so a 32-bit image is 40 + 128*32 + 4*32 = 4264 bytes.
    const std::size_t colour_stride = ((std::size_t{n} * spec.bits + 31) / 32) * 4,
                      mask_stride = ((std::size_t{n} + 31) / 32) * 4;
    const std::size_t image = 40 + colour_stride * n + mask_stride * n;
    std::vector<std::uint8_t> b(6 + 16 + image, 0);
    // Icon directory: reserved zero, type 1 for an icon, one entry.
    put16(b, 2, 1);
    put16(b, 4, 1);
    // The directory entry at offset 6 holds width and height as single bytes, then planes, bit
    // count, image size, and the image offset 22, right after this 16-byte entry.
    b[6] = static_cast<std::uint8_t>(n);
    b[7] = static_cast<std::uint8_t>(n);
    put16(b, 10, 1);
    put16(b, 12, spec.bits);
    put32(b, 14, static_cast<std::uint32_t>(image));
    put32(b, 18, 22);
    const std::size_t h = 22;
    // Bitmap info header: its own size 40, width n, and height 2n because colour rows and mask
    // rows stack. Compression, at h + 16, stays zero.
    put32(b, h, 40);
    put32(b, h + 4, n);
    put32(b, h + 8, 2 * n);
    put16(b, h + 12, 1);
    put16(b, h + 14, spec.bits);
    for (std::uint32_t row = 0; row < n; ++row) {
        // Rows are stored bottom-up, so row 0, the top, is written last.
        const std::size_t colour_row = h + 40 + (n - 1 - row) * colour_stride;
        const std::size_t mask_row = h + 40 + colour_stride * n + (n - 1 - row) * mask_stride;
        for (std::uint32_t col = 0; col < n; ++col) {
            auto px = spec.colour(row, col);
            // Copies the first bits/8 bytes of the callback's B, G, R, A; a 24-bit image drops
            // alpha.
            for (std::uint32_t k = 0; k < spec.bits / 8; ++k)
                b[colour_row + std::size_t{col} * (spec.bits / 8) + k] = px[k];
            // The mask packs one bit per pixel, most significant bit first.
            if (spec.mask(row, col)) b[mask_row + col / 8] |= 0x80 >> (col % 8);
        }
    }
    return b;
}

std::array<std::uint8_t, 4> pixel(const orvelle::platform::RgbaImage& image, std::uint32_t row, std::uint32_t col) {
    // Four bytes per pixel, rows top-down.
    const auto* p = &image.pixels[(std::size_t{row} * image.width + col) * 4];
    return {p[0], p[1], p[2], p[3]};
}

}  // namespace

TEST(WindowIcon, DecodesPixelsByTheIconRules) {
    auto gradient = [](std::uint32_t row, std::uint32_t col) {
        return std::array<std::uint8_t, 4>{static_cast<std::uint8_t>(col), static_cast<std::uint8_t>(row), 200, 0};
    };
    auto top_left_hole = [](std::uint32_t row, std::uint32_t col) { return row == 0 && col == 0; };
    struct Case {
        const char* name;
        IconSpec spec;
        std::array<std::uint8_t, 4> top_left, bottom_right;  // R, G, B, A
    };
    // In case one some alpha is non-zero, so alpha is kept and the mask hole is ignored. The
    // top-left pixel has alpha 7, and B=col, G=row, R=200 read back as R=200, G=0, B=0. In cases
    // two and three alpha is all zero or absent, so the mask decides: the hole is transparent and
    // every other pixel opaque.
    const Case cases[] = {
        {"alpha kept, mask ignored, bytes swapped, rows flipped",
         {32, 32,
          [](std::uint32_t row, std::uint32_t col) {
              return std::array<std::uint8_t, 4>{static_cast<std::uint8_t>(col), static_cast<std::uint8_t>(row), 200,
                                                 static_cast<std::uint8_t>(row == 0 ? 7 : 255)};
          },
          top_left_hole},
         {200, 0, 0, 7},
         {200, 31, 31, 255}},
        {"all alpha zero: the mask decides", {32, 32, gradient, top_left_hole}, {200, 0, 0, 0}, {200, 31, 31, 255}},
        {"24-bit colour: the mask decides", {32, 24, gradient, top_left_hole}, {200, 0, 0, 0}, {200, 31, 31, 255}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto icon = decode_window_icon(make_ico(c.spec));
        ASSERT_TRUE(icon.has_value());
        EXPECT_EQ(icon->width, 32u);
        EXPECT_EQ(icon->height, 32u);
        EXPECT_EQ(pixel(*icon, 0, 0), c.top_left);
        EXPECT_EQ(pixel(*icon, 31, 31), c.bottom_right);
    }
}

TEST(WindowIcon, MalformedFilesGiveNoIcon) {
    auto opaque = [](std::uint32_t, std::uint32_t) { return std::array<std::uint8_t, 4>{1, 2, 3, 255}; };
    const auto good = make_ico({32, 32, opaque});
    ASSERT_TRUE(decode_window_icon(good));

    struct Case {
        const char* name;
        std::function<void(std::vector<std::uint8_t>&)> damage;
    };
    // Each row breaks one field of the good file. Header fields: the type at 2, the entry count at
    // 4, the size bytes at 6 and 7, the image offset at 18. Bitmap header fields at 22: height,
    // compression or bit count.
    const Case cases[] = {
        {"empty", [](auto& b) { b.clear(); }},
        {"cursor, not icon", [](auto& b) { put16(b, 2, 2); }},
        {"more entries than bytes", [](auto& b) { put16(b, 4, 500); }},
        {"no 32x32 entry", [](auto& b) { b[6] = b[7] = 16; }},
        {"image beyond the file", [](auto& b) { put32(b, 18, 5000); }},
        {"header height not doubled", [](auto& b) { put32(b, 22 + 8, 32); }},
        {"compressed bitmap", [](auto& b) { put32(b, 22 + 16, 3); }},
        {"palette image", [](auto& b) { put16(b, 22 + 14, 8); }},
        {"truncated pixels",
         [](auto& b) {
             // Shortens the pixel data but keeps the declared image size in step with the file, so
             // only the pixels are short.
             b.resize(b.size() - 200);
             put32(b, 14, static_cast<std::uint32_t>(b.size() - 22));
         }},
        {"PNG-compressed entry",
         [](auto& b) {
             // Overwrites the start of the image with the first four bytes of the PNG signature.
             const std::uint8_t png[] = {0x89, 'P', 'N', 'G'};
             std::copy(png, png + 4, b.begin() + 22);
         }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto damaged = good;
        c.damage(damaged);
        EXPECT_FALSE(decode_window_icon(damaged));
    }
}

TEST(WindowIcon, EmbeddedBrandIconDecodes) {
    auto ico = orvelle::config::ShellAssets::embedded().find_asset("/assets/icon-BUnBlDl9.ico");
    ASSERT_TRUE(ico);
    auto icon = decode_window_icon(*ico);
    ASSERT_TRUE(icon);
    // 32 x 32 pixels at 4 bytes each.
    EXPECT_EQ(icon->pixels.size(), 32u * 32u * 4u);
}
