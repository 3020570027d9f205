/*
 * Defines one icon in unit coordinates, a rounded square with three round-capped strokes and a
 * wider diagonal over them, and renders it two ways. draw_icon supersamples color_at, which tests
 * the square, then the diagonal, then the strands, and averages colour and coverage per pixel.
 * icon_svg writes the same constants as SVG elements in a 100-unit view box, so both outputs share
 * one set of shapes.
 */
#include "tools/icon_drawing.hpp"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdio>

namespace icons {

namespace {

struct Color {
  std::uint8_t r, g, b;
};

// The drawing in unit coordinates: (0, 0) top left, (1, 1) bottom right.
constexpr Color ground{11, 17, 23};
constexpr Color strand_grey{92, 104, 116};
constexpr Color mint{73, 234, 203};
// A fraction of the side; 0.22 becomes rx="22" in the SVG.
constexpr double corner_radius = 0.22;

struct Segment {
  double x0, y0, x1, y1, width;  // a stroke with round caps
};
// Three vertical strokes 0.05 wide; the middle one is longer.
constexpr std::array<Segment, 3> strands{{
    {0.31, 0.17, 0.31, 0.83, 0.05},
    {0.50, 0.12, 0.50, 0.88, 0.05},
    {0.69, 0.17, 0.69, 0.83, 0.05},
}};
// Runs from bottom left to top right and is drawn over the strands.
constexpr Segment diagonal{0.25, 0.75, 0.75, 0.25, 0.13};

bool in_rounded_square(double x, double y) {
  // Distance past the inner square of side 1 - 2 * corner_radius, clamped at zero; a point is
  // inside when that offset falls within the corner circle. At (0, 0), qx = qy = 0.22, and 0.0968
  // > 0.0484, so the corner is cut away.
  const double qx = std::max(std::abs(x - 0.5) - (0.5 - corner_radius), 0.0);
  const double qy = std::max(std::abs(y - 0.5) - (0.5 - corner_radius), 0.0);
  return x >= 0 && x <= 1 && y >= 0 && y <= 1 && qx * qx + qy * qy <= corner_radius * corner_radius;
}

bool in_segment(const Segment& s, double x, double y) {
  const double dx = s.x1 - s.x0, dy = s.y1 - s.y0;
  // t projects the point onto the segment, clamped to its ends; past an end the distance is
  // measured to that endpoint, which makes the round caps.
  const double t = std::clamp(((x - s.x0) * dx + (y - s.y0) * dy) / (dx * dx + dy * dy), 0.0, 1.0);
  const double ex = x - (s.x0 + t * dx), ey = y - (s.y0 + t * dy);
  // Compared in squares against half the width, so the stroke reaches width / 2 on each side.
  return ex * ex + ey * ey <= s.width * s.width / 4;
}

// The colour at one point, or none outside the square.
const Color* color_at(double x, double y) {
  if (!in_rounded_square(x, y)) return nullptr;
  // The order of tests sets the layering: diagonal over strands over ground.
  if (in_segment(diagonal, x, y)) return &mint;
  for (const Segment& s : strands) {
    if (in_segment(s, x, y)) return &strand_grey;
  }
  return &ground;
}

std::string number(double value) {
  char text[32];
  // Scales unit coordinates to the 100-unit view box: 0.31 becomes "31", since %g drops trailing
  // zeros.
  std::snprintf(text, sizeof text, "%g", value * 100);
  return text;
}

std::string hex(Color c) {
  char text[8];
  std::snprintf(text, sizeof text, "#%02x%02x%02x", c.r, c.g, c.b);
  return text;
}

std::string svg_line(const Segment& s, Color c) {
  return "  <line x1=\"" + number(s.x0) + "\" y1=\"" + number(s.y0) + "\" x2=\"" + number(s.x1) +
         "\" y2=\"" + number(s.y1) + "\" stroke=\"" + hex(c) + "\" stroke-width=\"" +
         number(s.width) + "\"/>\n";
}

}  // namespace

std::vector<std::uint8_t> draw_icon(int size) {
  // 5 by 5 samples a pixel, averaged: edges get 25 levels of coverage.
  constexpr int samples = 5;
  // Zero-filled, so pixels with no covered sample stay transparent black.
  std::vector<std::uint8_t> rgba(std::size_t(size) * size * 4);
  for (int py = 0; py < size; ++py) {
    for (int px = 0; px < size; ++px) {
      unsigned r = 0, g = 0, b = 0, covered = 0;
      for (int sy = 0; sy < samples; ++sy) {
        for (int sx = 0; sx < samples; ++sx) {
          // Sample centres sit at (s + 0.5) / 5 of a pixel: 0.1, 0.3, 0.5, 0.7, 0.9.
          const double x = (px + (sx + 0.5) / samples) / size;
          const double y = (py + (sy + 0.5) / samples) / size;
          if (const Color* c = color_at(x, y)) {
            r += c->r, g += c->g, b += c->b, ++covered;
          }
        }
      }
      std::uint8_t* out = &rgba[(std::size_t(py) * size + px) * 4];
      if (covered == 0) continue;
      // Colour averages only the covered samples, rounded, so edges are not darkened by the
      // background; coverage goes to alpha alone, as straight alpha needs.
      out[0] = std::uint8_t((r + covered / 2) / covered);
      out[1] = std::uint8_t((g + covered / 2) / covered);
      out[2] = std::uint8_t((b + covered / 2) / covered);
      // Coverage out of 25 scaled to 255 and rounded: 13 covered samples give (3315 + 12) / 25 =
      // 133.
      out[3] = std::uint8_t((covered * 255 + samples * samples / 2) / (samples * samples));
    }
  }
  return rgba;
}

std::string icon_svg() {
  std::string svg =
      "<svg xmlns=\"http://www.w3.org/2000/svg\" viewBox=\"0 0 100 100\">\n"
      "  <rect width=\"100\" height=\"100\" rx=\"" +
      number(corner_radius) + "\" fill=\"" + hex(ground) + "\"/>\n" +
      "  <g stroke-linecap=\"round\">\n";
  // The extra indent places each line inside the group.
  for (const Segment& s : strands) svg += "  " + svg_line(s, strand_grey);
  svg += "  " + svg_line(diagonal, mint);
  svg += "  </g>\n</svg>\n";
  return svg;
}

}  // namespace icons
