/*
 * Encodes square RGBA images as PNG, ICO and ICNS files. png_file filters each row, compresses the
 * rows with zlib and wraps them in length, type, data and CRC chunks. ico_file and icns_file put
 * each image, as PNG data or, in ICO only, as a 32-bit bitmap with a mask, behind the container's
 * directory. PNG and ICNS fields are big-endian; ICO fields are little-endian.
 */
#include "tools/image_files.hpp"

#include <zlib.h>

#include <cstdlib>
#include <string_view>

namespace icons {

namespace {

// Most significant byte first.
void put_be32(std::vector<std::uint8_t>& out, std::uint32_t v) {
  for (int shift = 24; shift >= 0; shift -= 8) out.push_back(std::uint8_t(v >> shift));
}
void put_le16(std::vector<std::uint8_t>& out, std::uint32_t v) {
  out.push_back(std::uint8_t(v));
  out.push_back(std::uint8_t(v >> 8));
}
void put_le32(std::vector<std::uint8_t>& out, std::uint32_t v) {
  put_le16(out, v & 0xFFFF);
  put_le16(out, v >> 16);
}

// The CRC covers the type and data but not the length, so start is taken after the length is
// written.
void put_chunk(std::vector<std::uint8_t>& out, std::string_view type,
               std::span<const std::uint8_t> data) {
  put_be32(out, std::uint32_t(data.size()));
  const std::size_t start = out.size();
  out.insert(out.end(), type.begin(), type.end());
  out.insert(out.end(), data.begin(), data.end());
  put_be32(out, std::uint32_t(crc32(0, out.data() + start, uInt(out.size() - start))));
}

// Picks whichever of left, above and upper-left lies closest to left + above - upper-left, with
// ties going to left, then above: for a = 10, b = 20, c = 15, p = 15 and c wins.
int paeth(int a, int b, int c) {
  const int p = a + b - c;
  const int pa = std::abs(p - a), pb = std::abs(p - b), pc = std::abs(p - c);
  if (pa <= pb && pa <= pc) return a;
  return pb <= pc ? b : c;
}

// Each row with the filter whose output has the smallest sum of magnitudes, the usual
// heuristic for photos and drawings alike.
std::vector<std::uint8_t> filtered_rows(const Image& image) {
  const std::size_t stride = std::size_t(image.size) * 4;
  std::vector<std::uint8_t> out;
  out.reserve((stride + 1) * image.size);
  std::vector<std::uint8_t> zero_row(stride, 0), candidate(stride), best(stride);
  for (int y = 0; y < image.size; ++y) {
    const std::uint8_t* row = &image.rgba[y * stride];
    // The first row is predicted from a row of zeros above it.
    const std::uint8_t* up = y > 0 ? &image.rgba[(y - 1) * stride] : zero_row.data();
    unsigned long best_cost = ~0ul;
    std::uint8_t best_filter = 0;
    for (std::uint8_t filter = 0; filter <= 4; ++filter) {
      unsigned long cost = 0;
      for (std::size_t i = 0; i < stride; ++i) {
        // a, b and c are the same channel of the pixels to the left, above and above-left; 4 bytes
        // back is the previous pixel, and 0 stands in outside the image.
        const int a = i >= 4 ? row[i - 4] : 0, b = up[i], c = i >= 4 ? up[i - 4] : 0;
        const int predictor = filter == 0   ? 0
                              : filter == 1 ? a
                              : filter == 2 ? b
                              : filter == 3 ? (a + b) / 2
                                            : paeth(a, b, c);
        // The subtraction wraps modulo 256, so each residual fits a byte.
        candidate[i] = std::uint8_t(row[i] - predictor);
        // Reads each residual as signed, so 255 costs 1, not 255.
        cost += std::abs(int(std::int8_t(candidate[i])));
      }
      // Strict < keeps the lowest-numbered filter on ties; the swap keeps the best residuals, and
      // the next filter overwrites all of candidate.
      if (cost < best_cost) best_cost = cost, best_filter = filter, best.swap(candidate);
    }
    out.push_back(best_filter);
    out.insert(out.end(), best.begin(), best.end());
  }
  return out;
}

std::vector<std::uint8_t> bitmap_entry(const Image& image) {
  const std::uint32_t size = std::uint32_t(image.size);
  // One mask bit per pixel, each row padded to a multiple of 4 bytes: 16 pixels need 4 bytes, 33
  // need 8.
  const std::uint32_t mask_stride = (size + 31) / 32 * 4;
  std::vector<std::uint8_t> out;
  put_le32(out, 40);        // header size
  put_le32(out, size);      // width
  put_le32(out, size * 2);  // height: the colour bitmap and the mask
  put_le16(out, 1);         // planes
  put_le16(out, 32);        // bits per pixel
  put_le32(out, 0);         // no compression
  // Size of the image data: colour pixels plus mask rows.
  put_le32(out, size * size * 4 + mask_stride * size);
  // The remaining header fields, all zero.
  for (int i = 0; i < 4; ++i) put_le32(out, 0);
  for (std::uint32_t y = size; y-- > 0;) {  // bottom-up
    for (std::uint32_t x = 0; x < size; ++x) {
      const std::uint8_t* p = &image.rgba[(y * size + x) * 4];
      // Stored as BGRA.
      out.insert(out.end(), {p[2], p[1], p[0], p[3]});
    }
  }
  for (std::uint32_t y = size; y-- > 0;) {
    std::vector<std::uint8_t> row(mask_stride, 0);
    for (std::uint32_t x = 0; x < size; ++x) {
      // A set bit marks a fully transparent pixel, the leftmost pixel in the high bit; partly
      // transparent pixels depend on the alpha channel.
      if (image.rgba[(y * size + x) * 4 + 3] == 0) row[x / 8] |= std::uint8_t(0x80 >> (x % 8));
    }
    out.insert(out.end(), row.begin(), row.end());
  }
  return out;
}

}  // namespace

std::vector<std::uint8_t> png_file(const Image& image) {
  std::vector<std::uint8_t> out{0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
  std::vector<std::uint8_t> header;
  put_be32(header, std::uint32_t(image.size));
  put_be32(header, std::uint32_t(image.size));
  header.insert(header.end(), {8, 6, 0, 0, 0});  // 8-bit RGBA, deflate, no interlace
  put_chunk(out, "IHDR", header);

  const std::vector<std::uint8_t> raw = filtered_rows(image);
  // compressBound gives an upper limit, so the buffer is large enough; the real size comes back
  // through compressed_size.
  uLongf compressed_size = compressBound(uLong(raw.size()));
  std::vector<std::uint8_t> compressed(compressed_size);
  if (compress2(compressed.data(), &compressed_size, raw.data(), uLong(raw.size()),
                Z_BEST_COMPRESSION) != Z_OK) {
    std::abort();  // only when out of memory
  }
  compressed.resize(compressed_size);
  put_chunk(out, "IDAT", compressed);
  put_chunk(out, "IEND", {});
  return out;
}

std::vector<std::uint8_t> ico_file(std::span<const IcoEntry> images) {
  std::vector<std::vector<std::uint8_t>> entries;
  for (const IcoEntry& image : images) {
    entries.push_back(image.as_png ? png_file(*image.image) : bitmap_entry(*image.image));
  }
  std::vector<std::uint8_t> out;
  put_le16(out, 0);  // reserved
  put_le16(out, 1);  // icon
  put_le16(out, std::uint32_t(images.size()));
  // Image data begins after the 6-byte header and a 16-byte directory entry per image.
  std::uint32_t offset = 6 + 16 * std::uint32_t(images.size());
  for (std::size_t i = 0; i < images.size(); ++i) {
    const int size = images[i].image->size;
    // The field holds one byte, so a side of 256 or more is written as 0.
    const std::uint8_t side = size >= 256 ? 0 : std::uint8_t(size);
    out.insert(out.end(), {side, side, 0, 0});  // no palette, reserved
    put_le16(out, 1);                           // planes
    put_le16(out, 32);                          // bits per pixel
    put_le32(out, std::uint32_t(entries[i].size()));
    put_le32(out, offset);
    offset += std::uint32_t(entries[i].size());
  }
  // The data follows the directory in the same order, matching the offsets written above.
  for (const auto& entry : entries) out.insert(out.end(), entry.begin(), entry.end());
  return out;
}

std::vector<std::uint8_t> icns_file(std::span<const IcnsEntry> entries) {
  std::vector<std::uint8_t> body;
  for (const IcnsEntry& entry : entries) {
    const std::vector<std::uint8_t> png = png_file(*entry.image);
    body.insert(body.end(), entry.type, entry.type + 4);
    // Each entry's length counts its own 4-byte type and 4-byte length.
    put_be32(body, std::uint32_t(png.size() + 8));
    body.insert(body.end(), png.begin(), png.end());
  }
  std::vector<std::uint8_t> out{'i', 'c', 'n', 's'};
  // The file length includes its own 8-byte header.
  put_be32(out, std::uint32_t(body.size() + 8));
  out.insert(out.end(), body.begin(), body.end());
  return out;
}

}  // namespace icons
