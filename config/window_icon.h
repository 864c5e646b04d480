#pragma once
// Turns the program's icon file into the RGBA image every window shows when it
// has no icon of its own.

#include <cstdint>
#include <optional>
#include <span>

#include "platform/types.h"

namespace orvelle::config {

// The size window managers ask of a large window icon.
inline constexpr std::uint32_t LARGE_ICON_SIZE = 32;

// Decodes the size x size image of an icon file (uncompressed 32- or 24-bit
// bitmap with its 1-bit mask). Anything malformed gives no icon.
std::optional<platform::RgbaImage> decode_window_icon(std::span<const std::uint8_t> ico,
                                                      std::uint32_t size = LARGE_ICON_SIZE);

}  // namespace orvelle::config
