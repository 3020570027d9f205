#pragma once
// Every file made from the icon drawing, by name: the packaging icons, the frontend's icons
// and the C++ source of the window icon.

#include <cstdint>
#include <string>
#include <vector>

namespace icons {

struct IconFile {
  std::string name;  // "32x32.png", "favicon.ico", ...
  std::vector<std::uint8_t> bytes;
};

// "32x32.png", "128x128.png", "128x128@2x.png", "icon.icns", "icon.ico".
std::vector<IconFile> packaging_icons();

// "favicon.ico" (16, 32, 48, 64 pixels), "apple-touch-icon.png" (180), "icon.svg".
std::vector<IconFile> frontend_icons();

// A C++ source defining parlimo::window_icon_rgba, the 32-pixel drawing.
std::string window_icon_source();

}  // namespace icons
