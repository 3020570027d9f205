#pragma once
// Image file formats for the icons: PNG, Windows ICO and Apple ICNS.

#include <cstdint>
#include <span>
#include <vector>

namespace icons {

struct Image {
  int size = 0;                    // square: size by size pixels
  std::vector<std::uint8_t> rgba;  // 8-bit RGBA, rows from the top
};

// A truecolour-with-alpha PNG, compressed with zlib at its highest level.
std::vector<std::uint8_t> png_file(const Image& image);

// An icon file with one entry per image: a 32-bit BGRA bitmap with its transparency mask, or
// a PNG file (usual for 256 pixels).
struct IcoEntry {
  const Image* image;
  bool as_png;
};
std::vector<std::uint8_t> ico_file(std::span<const IcoEntry> entries);

// An Apple icon file of PNG entries, each under its four-letter type ("ic07" ...).
struct IcnsEntry {
  char type[5];
  const Image* image;
};
std::vector<std::uint8_t> icns_file(std::span<const IcnsEntry> entries);

}  // namespace icons
