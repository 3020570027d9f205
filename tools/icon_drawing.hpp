#pragma once
// Parlimo's icon: a near-black rounded square crossed by grey vertical strands and a
// mint-green diagonal stroke. One drawing, rendered at any size and as SVG.

#include <cstdint>
#include <string>
#include <vector>

namespace icons {

// `size` by `size` pixels, 8-bit RGBA (not premultiplied), rows from the top, anti-aliased.
std::vector<std::uint8_t> draw_icon(int size);

// The same drawing as an SVG document.
std::string icon_svg();

}  // namespace icons
