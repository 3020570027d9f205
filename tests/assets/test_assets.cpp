/*
 * Builds a process-wide asset table at run time for tests. Each listed file's content is
 * brotli-compressed into its stored bytes, and five more entries carry stored bytes that are not a
 * complete stream and are marked corrupt. test_files() builds the file list once, and table()
 * copies each path and its stored bytes from that list once. find() searches the table, and
 * test_assets() ties the table, two script digests, one page's digests and find() into a single
 * EmbeddedAssets. Because table() reads test_files(), the file list always exists before the
 * table.
 */
#include "tests/assets/test_assets.hpp"

#include <brotli/encode.h>

#include <algorithm>

namespace assets_test {

std::vector<std::uint8_t> bytes(std::string_view text) { return {text.begin(), text.end()}; }

std::string text(const std::vector<std::uint8_t>& bytes) { return {bytes.begin(), bytes.end()}; }

std::vector<std::uint8_t> brotli(std::string_view content) {
  // The output buffer gets the encoder's worst-case size plus 16 bytes. size goes in as that
  // capacity, comes back as the number of bytes written, and resize trims the buffer to it.
  std::vector<std::uint8_t> out(BrotliEncoderMaxCompressedSize(content.size()) + 16);
  std::size_t size = out.size();
  // Highest quality, a window of 22 bits and generic mode.
  BrotliEncoderCompress(BROTLI_MAX_QUALITY, 22, BROTLI_MODE_GENERIC, content.size(),
                        reinterpret_cast<const std::uint8_t*>(content.data()), &size, out.data());
  out.resize(size);
  return out;
}

namespace {

std::vector<TestFile> make_files() {
  std::vector<TestFile> files;
  auto add = [&](std::string path, std::string content) {
    std::vector<std::uint8_t> stored = brotli(content);
    // Content and stored bytes are kept together so a case can compare what get() answers with the
    // original text.
    files.push_back({std::move(path), std::move(content), std::move(stored), false});
  };
  // Corrupt entries have empty content; only their stored bytes matter.
  auto add_corrupt = [&](std::string path, std::vector<std::uint8_t> stored) {
    files.push_back({std::move(path), "", std::move(stored), true});
  };
  add("/index.html", std::string(index_page));
  add("/about.html", "<p>about</p>");
  add("/docs/index.html", "  <html><body>docs</body></html>");
  add("/assets/app.js", "export const answer = 42;\n");
  add("/assets/site.css", "body { color: red }\n");
  add("/icon.svg", "<?xml version=\"1.0\"?><svg xmlns=\"http://www.w3.org/2000/svg\"/>");
  add("/robots.txt", "User-agent: *\nDisallow: /\n");
  add("/data.json", "{\"a\":1}");
  // Binary contents pass an explicit length so embedded zero bytes are kept; the plain char
  // pointer constructor would stop at the first zero.
  add("/logo.png", std::string("\x89PNG\r\n\x1A\n\0\0\0\rIHDR", 16));
  add("/logo.ico", std::string("\0\0\1\0\1\0", 6));
  add("/photo.jpg", std::string("\xFF\xD8\xFF\xE0", 4));
  add("/anim.gif", "GIF89a....");
  add("/pic.webp", std::string("RIFF\x10\0\0\0WEBPVP8 ", 16));
  add("/paper.pdf", "%PDF-1.7\n");
  add("/font.woff2", "wOF2....");
  add("/blob", "just some bytes");
  add("/png-named.txt", std::string("\x89PNG\r\n\x1A\n", 8));
  add("/empty.txt", "");
  add("/caf\xC3\xA9.txt", "cafe");
  add("/\xEF\xBF\xBD.txt", "replaced");
  add("/a/b.txt", "a slash b");

  // The same garbage bytes are stored under both a .js path and an .html path.
  std::vector<std::uint8_t> garbage = bytes("definitely not a brotli stream at all");
  add_corrupt("/broken.js", garbage);
  std::vector<std::uint8_t> trailing = brotli("console.log(1)");
  // A complete stream followed by one extra zero byte.
  trailing.push_back(0);
  add_corrupt("/trailing.js", trailing);
  // The content is 5004 bytes; its compressed stream is cut to half its length, rounded down, so
  // it ends partway.
  std::vector<std::uint8_t> truncated = brotli(std::string(5000, 'x') + "tail");
  truncated.resize(truncated.size() / 2);
  add_corrupt("/truncated.js", truncated);
  add_corrupt("/nothing.js", {});
  add_corrupt("/broken.html", garbage);
  return files;
}

std::vector<shell::EmbeddedFile> make_table() {
  std::vector<shell::EmbeddedFile> table;
  for (const TestFile& file : test_files()) table.push_back({file.path, file.stored});
  return table;
}

const std::vector<shell::EmbeddedFile>& table() {
  static const std::vector<shell::EmbeddedFile> files = make_table();
  return files;
}

const shell::EmbeddedFile* find(std::string_view path) {
  // Linear search by exact path. The returned pointer refers into the static table and stays valid
  // for the whole process, and nullptr means the path is not there. If a path were repeated, the
  // first entry would win.
  auto it = std::ranges::find(table(), path, &shell::EmbeddedFile::path);
  return it == table().end() ? nullptr : &*it;
}

constexpr shell::CspDigest script_digests[] = {
    {"'sha256-AAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAA='", shell::DigestKind::script},
    {"'sha256-BBBBBBBBBBBBBBBBBBBBBBBBBBBBBBBBBBBBBBBBBBB='", shell::DigestKind::script},
};
constexpr shell::CspDigest index_digests[] = {
    {"'sha256-PAGEPAGEPAGEPAGEPAGEPAGEPAGEPAGEPAGEPAGEPAG='", shell::DigestKind::script},
};
constexpr shell::PageDigests page_digests[] = {{"/index.html", index_digests}};

}  // namespace

const std::vector<TestFile>& test_files() {
  static const std::vector<TestFile> files = make_files();
  return files;
}

const shell::EmbeddedAssets& test_assets() {
  static const shell::EmbeddedAssets assets{table(), script_digests, page_digests, &find};
  return assets;
}

}  // namespace assets_test
