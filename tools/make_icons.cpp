// Writes every file made from the icon drawing.
//
//   make_icons <packaging folder> <frontend folder> <window icon .cpp>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string_view>

#include "tools/icon_set.hpp"

namespace {

// The stream's state also reflects a failed open, so one flush check covers both opening and
// writing. The file is truncated first, so it is replaced rather than appended to.
bool write_file(const std::filesystem::path& path, std::string_view bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), std::streamsize(bytes.size()));
  if (out.flush()) return true;
  std::fprintf(stderr, "make_icons: cannot write %s\n", path.c_str());
  return false;
}

// A failed create_directories is not reported here; it shows up as the first file that cannot be
// written. Writing stops at the first failure, and files already written are kept.
bool write_all(const std::filesystem::path& folder, const std::vector<icons::IconFile>& files) {
  std::error_code error;
  std::filesystem::create_directories(folder, error);
  for (const icons::IconFile& file : files) {
    // ofstream::write takes chars, so the same bytes are viewed as chars.
    const std::string_view bytes(reinterpret_cast<const char*>(file.bytes.data()),
                                 file.bytes.size());
    if (!write_file(folder / file.name, bytes)) return false;
  }
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 4) {
    std::fprintf(stderr,
                 "usage: make_icons <packaging folder> <frontend folder> <window icon .cpp>\n");
    return 2;
  }
  // && evaluates left to right: the packaging icons come first, then the frontend icons, then the
  // window icon source. A failure skips the rest and gives exit code 1; wrong usage gives 2.
  const bool ok = write_all(argv[1], icons::packaging_icons()) &&
                  write_all(argv[2], icons::frontend_icons()) &&
                  write_file(argv[3], icons::window_icon_source());
  return ok ? 0 : 1;
}
