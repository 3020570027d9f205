// The icon files, checked with gdk-pixbuf's own decoders against the drawing.
#include <gdk-pixbuf/gdk-pixbuf.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

#include "icons/window_icon.hpp"
#include "tools/icon_drawing.hpp"
#include "tools/icon_set.hpp"

namespace {

namespace fs = std::filesystem;
using Bytes = std::vector<std::uint8_t>;

Bytes read_file(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// Lets unique_ptr drop a GObject reference instead of deleting the pointer.
struct PixbufUnref {
  void operator()(GdkPixbuf* p) const { g_object_unref(p); }
};
using Pixbuf = std::unique_ptr<GdkPixbuf, PixbufUnref>;

// Decodes with gdk-pixbuf, at `size` when the format is scalable.
Pixbuf decode(const Bytes& bytes, int size = -1) {
  GdkPixbufLoader* loader = gdk_pixbuf_loader_new();
  // A fixed size is only requested for scalable input; the default of -1 keeps the image's own
  // size.
  if (size > 0) gdk_pixbuf_loader_set_size(loader, size, size);
  GError* error = nullptr;
  // close runs only if write succeeded, and both report into the same error. A failure is recorded
  // against the test, and the function returns an empty Pixbuf instead of aborting.
  const bool ok = gdk_pixbuf_loader_write(loader, bytes.data(), bytes.size(), &error) &&
                  gdk_pixbuf_loader_close(loader, &error);
  if (error) {
    ADD_FAILURE() << error->message;
    g_error_free(error);
  }
  GdkPixbuf* pixbuf = ok ? gdk_pixbuf_loader_get_pixbuf(loader) : nullptr;
  // The loader owns its pixbuf, so the extra reference keeps the image alive after the loader is
  // released; the returned Pixbuf takes over that reference.
  if (pixbuf) g_object_ref(pixbuf);
  g_object_unref(loader);
  return Pixbuf(pixbuf);
}

// The pixbuf as tightly packed RGBA rows.
Bytes rgba_of(GdkPixbuf* pixbuf) {
  const int w = gdk_pixbuf_get_width(pixbuf), h = gdk_pixbuf_get_height(pixbuf);
  const int channels = gdk_pixbuf_get_n_channels(pixbuf);
  const int stride = gdk_pixbuf_get_rowstride(pixbuf);
  const guint8* pixels = gdk_pixbuf_read_pixels(pixbuf);
  Bytes out;
  for (int y = 0; y < h; ++y) {
    for (int x = 0; x < w; ++x) {
      // Rows are addressed by rowstride because it can exceed width times channels. Three-channel
      // images get an alpha of 255, so the output always holds width*height*4 bytes in the layout
      // draw_icon returns.
      const guint8* p = pixels + y * stride + x * channels;
      out.insert(out.end(), {p[0], p[1], p[2], channels == 4 ? p[3] : guint8(255)});
    }
  }
  return out;
}

void expect_decodes_to_drawing(const Bytes& file, int size, const std::string& what) {
  Pixbuf pixbuf = decode(file);
  ASSERT_TRUE(pixbuf) << what;
  EXPECT_EQ(gdk_pixbuf_get_width(pixbuf.get()), size) << what;
  EXPECT_EQ(gdk_pixbuf_get_height(pixbuf.get()), size) << what;
  EXPECT_TRUE(rgba_of(pixbuf.get()) == icons::draw_icon(size)) << what;
}

// Reads n little-endian bytes starting from the highest, so {0x28,0,0,0} gives 40. at() throws on
// a read past the end.
std::uint32_t le(const Bytes& b, std::size_t at, int n) {
  std::uint32_t v = 0;
  for (int i = n - 1; i >= 0; --i) v = v << 8 | b.at(at + i);
  return v;
}
std::uint32_t be32(const Bytes& b, std::size_t at) {
  return std::uint32_t(b.at(at)) << 24 | b.at(at + 1) << 16 | b.at(at + 2) << 8 | b.at(at + 3);
}

// One ICO directory entry: its pixel size, its bit count, and a copy of the image bytes it points
// to.
struct IcoImage {
  int size, bits;
  Bytes data;
};

std::vector<IcoImage> ico_images(const Bytes& file) {
  std::vector<IcoImage> images;
  // Header: a reserved 0, type 1, then the image count. The 16-byte directory entries follow from
  // offset 6, with bit count at +6, length at +8 and offset at +12.
  EXPECT_EQ(le(file, 0, 2), 0u);
  EXPECT_EQ(le(file, 2, 2), 1u);
  const std::uint32_t count = le(file, 4, 2);
  for (std::uint32_t i = 0; i < count; ++i) {
    const std::size_t entry = 6 + 16 * i;
    // A width byte of 0 stands for 256.
    const int size = file.at(entry) == 0 ? 256 : file.at(entry);
    const std::uint32_t length = le(file, entry + 8, 4), offset = le(file, entry + 12, 4);
    EXPECT_LE(std::size_t(offset) + length, file.size());
    images.push_back({size, int(le(file, entry + 6, 2)),
                      Bytes(file.begin() + offset, file.begin() + offset + length)});
  }
  return images;
}

// The RGBA rows of a 32-bit bitmap entry (stored bottom-up, BGRA, then the mask).
Bytes bitmap_rgba(const IcoImage& image) {
  const int s = image.size;
  // The bitmap has a 40-byte header, a width of s and 32 bits per pixel. Its height is 2*s because
  // it counts the colour rows and the mask rows together.
  EXPECT_EQ(le(image.data, 0, 4), 40u);
  EXPECT_EQ(le(image.data, 4, 4), std::uint32_t(s));
  EXPECT_EQ(le(image.data, 8, 4), std::uint32_t(2 * s));
  EXPECT_EQ(le(image.data, 14, 2), 32u);
  // Mask rows hold one bit per pixel padded to whole 32-bit words: s=16 gives 4 bytes, and s=48
  // gives (48+31)/32*4 = 8.
  const int mask_stride = (s + 31) / 32 * 4;
  EXPECT_EQ(image.data.size(), std::size_t(40 + s * s * 4 + mask_stride * s));
  Bytes out;
  // Rows are stored bottom-up, so walking y down from s-1 yields top-down output, with BGRA
  // swapped to RGBA.
  for (int y = s - 1; y >= 0; --y) {
    for (int x = 0; x < s; ++x) {
      const std::uint8_t* p = &image.data.at(40 + (y * s + x) * 4);
      out.insert(out.end(), {p[2], p[1], p[0], p[3]});
      const std::uint8_t mask = image.data.at(40 + s * s * 4 + y * mask_stride + x / 8);
      // The mask bit, most significant first, must be set exactly where alpha is zero.
      EXPECT_EQ(bool(mask & (0x80 >> (x % 8))), p[3] == 0);
    }
  }
  return out;
}

const icons::IconFile& by_name(const std::vector<icons::IconFile>& files, std::string_view name) {
  for (const auto& f : files) {
    if (f.name == name) return f;
  }
  // Throwing stops the test with the missing name instead of returning a reference to nothing.
  throw std::logic_error("no icon file " + std::string(name));
}

TEST(Icons, CommittedPackagingIconsAreTheDrawing) {
  for (const icons::IconFile& file : icons::packaging_icons()) {
    EXPECT_TRUE(read_file(fs::path(PARLIMO_ICONS_DIR) / file.name) == file.bytes)
        << "icons/" << file.name << " is stale: build the update_icons target";
  }
}

TEST(Icons, DrawingHasItsShapesAndColours) {
  for (int size : {16, 32, 64, 180, 256}) {
    const Bytes rgba = icons::draw_icon(size);
    ASSERT_EQ(rgba.size(), std::size_t(size * size * 4));
    auto pixel = [&](int x, int y) { return &rgba[(y * size + x) * 4]; };
    // No corner pixel may be fully opaque.
    for (auto [x, y] : {std::pair{0, 0}, {size - 1, 0}, {0, size - 1}, {size - 1, size - 1}}) {
      EXPECT_LT(pixel(x, y)[3], 255) << size << " corner " << x << "," << y;
    }
    const std::uint8_t* edge = pixel(0, size / 2);  // left edge, clear of every stroke
    EXPECT_EQ(Bytes(edge, edge + 4), (Bytes{11, 17, 23, 255})) << size;
    const std::uint8_t* centre = pixel(size / 2 - 1, size / 2);  // centred on the diagonal
    EXPECT_EQ(Bytes(centre, centre + 4), (Bytes{73, 234, 203, 255})) << size;
    if (size >= 64) {
      // Grey, a little blue like the ground, a third of the way along, above the diagonal.
      const std::uint8_t* strand = pixel(int(0.31 * size), int(0.25 * size));
      EXPECT_GT(strand[0], 60);
      EXPECT_LT(std::abs(strand[0] - strand[1]), 20);
      EXPECT_LT(std::abs(strand[1] - strand[2]), 20);
    }
  }
}

TEST(Icons, WindowIconIsTheDrawingAt32Pixels) {
  // 32*32 pixels times 4 channels.
  static_assert(sizeof parlimo::window_icon_rgba == 4096);
  const Bytes drawn = icons::draw_icon(32);
  EXPECT_TRUE(std::equal(drawn.begin(), drawn.end(), parlimo::window_icon_rgba));
}

TEST(Icons, PngFilesDecodeToTheDrawing) {
  const auto packaging = icons::packaging_icons();
  expect_decodes_to_drawing(by_name(packaging, "32x32.png").bytes, 32, "32x32.png");
  expect_decodes_to_drawing(by_name(packaging, "128x128.png").bytes, 128, "128x128.png");
  expect_decodes_to_drawing(by_name(packaging, "128x128@2x.png").bytes, 256, "128x128@2x.png");
  expect_decodes_to_drawing(by_name(icons::frontend_icons(), "apple-touch-icon.png").bytes, 180,
                            "apple-touch-icon.png");
}

TEST(Icons, FaviconHoldsFourBitmaps) {
  const Bytes favicon = by_name(icons::frontend_icons(), "favicon.ico").bytes;
  const auto images = ico_images(favicon);
  ASSERT_EQ(images.size(), 4u);
  const int sizes[] = {16, 32, 48, 64};
  for (std::size_t i = 0; i < images.size(); ++i) {
    EXPECT_EQ(images[i].size, sizes[i]);
    EXPECT_EQ(images[i].bits, 32);
    EXPECT_TRUE(bitmap_rgba(images[i]) == icons::draw_icon(sizes[i])) << sizes[i];
  }
  expect_decodes_to_drawing(favicon, 64, "favicon.ico");  // the loader picks the largest
}

TEST(Icons, PackagingIcoAndIcnsHoldEverySize) {
  const auto packaging = icons::packaging_icons();
  const auto ico = ico_images(by_name(packaging, "icon.ico").bytes);
  ASSERT_EQ(ico.size(), 6u);
  for (const IcoImage& image : ico) {
    // The 256-pixel entry is checked by decoding its bytes on their own; every other entry is read
    // as a 32-bit bitmap.
    if (image.size == 256) {
      expect_decodes_to_drawing(image.data, 256, "icon.ico 256");
    } else {
      EXPECT_TRUE(bitmap_rgba(image) == icons::draw_icon(image.size)) << image.size;
    }
  }

  const Bytes icns = by_name(packaging, "icon.icns").bytes;
  ASSERT_GE(icns.size(), 8u);
  EXPECT_EQ(std::string(icns.begin(), icns.begin() + 4), "icns");
  // The file starts with "icns" and a big-endian total length equal to the file size.
  EXPECT_EQ(be32(icns, 4), icns.size());
  const std::map<std::string, int> sizes{{"icp4", 16},  {"icp5", 32},  {"icp6", 64}, {"ic07", 128},
                                         {"ic08", 256}, {"ic09", 512}, {"ic11", 32}, {"ic12", 64},
                                         {"ic13", 256}, {"ic14", 512}};
  std::set<std::string> seen;
  // Each chunk is a four-character type, then a big-endian length that includes those 8 bytes,
  // then the image. The loop steps by that length, so the length must be at least 8 to keep it
  // advancing and must stay inside the file.
  for (std::size_t at = 8; at < icns.size();) {
    const std::string type(icns.begin() + at, icns.begin() + at + 4);
    const std::uint32_t length = be32(icns, at + 4);
    ASSERT_GE(length, 8u);
    ASSERT_LE(at + length, icns.size());
    ASSERT_TRUE(sizes.contains(type)) << type;
    expect_decodes_to_drawing(Bytes(icns.begin() + at + 8, icns.begin() + at + length),
                              sizes.at(type), "icon.icns " + type);
    seen.insert(type);
    at += length;
  }
  // Repeated types count once in seen, so this requires that every listed type appears.
  EXPECT_EQ(seen.size(), sizes.size());
  EXPECT_TRUE(decode(icns)) << "gdk-pixbuf reads the whole file";
}

TEST(Icons, SvgLooksLikeTheDrawing) {
  const Bytes svg = by_name(icons::frontend_icons(), "icon.svg").bytes;
  constexpr int size = 64;
  Pixbuf pixbuf = decode(svg, size);
  ASSERT_TRUE(pixbuf);
  const Bytes rendered = rgba_of(pixbuf.get()), drawn = icons::draw_icon(size);
  ASSERT_EQ(rendered.size(), drawn.size());
  // Two rasterisers of one shape differ only along the edges.
  long difference = 0;
  for (std::size_t i = 0; i < drawn.size(); ++i) difference += std::abs(rendered[i] - drawn[i]);
  // The mean absolute difference per channel byte must stay under 3 levels out of 255.
  EXPECT_LT(double(difference) / double(drawn.size()), 3.0);
}

}  // namespace
