#pragma once
// The default window icon, drawn by tools/make_icons (target `parlimo_icons`).

#include <cstdint>

namespace parlimo {

inline constexpr int window_icon_size = 32;

// 32 by 32 pixels, 8-bit RGBA, rows from the top.
extern const std::uint8_t window_icon_rgba[4096];

}  // namespace parlimo
