// Cost of serving an embedded file: `get` and the whole request, against a bare Brotli
// decompression of the same stream, a copy of the plain bytes and a read from disk.
#include <brotli/decode.h>
#include <brotli/encode.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "app/embedded_assets_table.hpp"
#include "bench/support/time_per_call.hpp"
#include "shell/core/asset_serving.hpp"
#include "shell/core/embedded_assets.hpp"

namespace {

namespace fs = std::filesystem;
using Bytes = std::vector<std::uint8_t>;

constexpr std::string_view origin = "app://localhost";
constexpr std::string_view policy =
    "default-src 'self'; script-src 'self'; style-src 'self' 'unsafe-inline'; "
    "img-src 'self' data:; connect-src 'self' ipc: http://ipc.localhost "
    "https://parlimo-relay.example; worker-src 'self' blob:";

using bench::sink;
using bench::time_per_call;

// Prints one row with the ratio value/baseline, so 300 ns against 150 ns shows 2.00; above 1 the
// measured path is slower than its baseline.
void report(std::string_view name, double value, std::string_view baseline_name, double baseline) {
  std::printf("%-44s %12.0f ns   baseline %-22s %12.0f ns   ratio %6.2f\n",
              std::string(name).c_str(), value, std::string(baseline_name).c_str(), baseline,
              value / baseline);
}

// Sized by fstat, read in a loop that stops on error or end of file and shrinks the vector to the
// bytes actually read; a path that cannot be opened gives an empty vector.
Bytes read_from_disk(const char* path) {
  Bytes out;
  const int fd = open(path, O_RDONLY | O_CLOEXEC);
  if (fd < 0) return out;
  struct stat st {};
  if (fstat(fd, &st) == 0) {
    out.resize(std::size_t(st.st_size));
    std::size_t done = 0;
    while (done < out.size()) {
      const ssize_t n = read(fd, out.data() + done, out.size() - done);
      if (n <= 0) break;
      done += std::size_t(n);
    }
    out.resize(done);
  }
  close(fd);
  return out;
}

// The plain size is passed in so that the output buffer is allocated once and decoding runs in a
// single call.
Bytes bare_decompress(std::span<const std::uint8_t> stream, std::size_t size) {
  Bytes out(size);
  std::size_t decoded = size;
  BrotliDecoderDecompress(stream.size(), stream.data(), &decoded, out.data());
  return out;
}

// One file: `get` and `serve_asset` against the baselines.
void bench_file(const shell::AssetProvider& provider, std::span<const std::uint8_t> stream,
                std::string_view key, const fs::path& on_disk) {
  // The plain bytes fix the Brotli baseline's output size and are the source of the copy baseline.
  const Bytes plain = *provider.get(key);
  const std::string url = std::string(origin) + std::string(key);
  const std::string disk_path = on_disk.string();

  // Each timed call stores a size in the shared sink so that its work has an observable result.
  const double get = time_per_call([&] { sink = provider.get(key)->size(); });
  const double serve =
      time_per_call([&] { sink = shell::serve_asset(url, origin, provider, policy).body.size(); });
  const double brotli = time_per_call([&] { sink = bare_decompress(stream, plain.size()).size(); });
  const double copy = time_per_call([&] { sink = Bytes(plain).size(); });
  // With no file on disk the disk timing is skipped, left at 0, and its report row is skipped as
  // well.
  const double disk =
      on_disk.empty() ? 0 : time_per_call([&] { sink = read_from_disk(disk_path.c_str()).size(); });

  // Shows stored size as a share of plain size: a 30000-byte file stored in 10000 bytes prints
  // 33.3%.
  std::printf("\n%s: %zu bytes from %zu (%.1f%%)\n", std::string(key).c_str(), plain.size(),
              stream.size(), 100.0 * double(stream.size()) / double(plain.size()));
  report("get", get, "brotli decompress", brotli);
  report("serve_asset", serve, "brotli decompress", brotli);
  report("get", get, "memcpy of plain bytes", copy);
  if (!on_disk.empty()) report("get", get, "read from disk", disk);
}

// A bundle-sized script (about 550 KB) of minified-looking code: identifiers, keywords,
// numbers and strings drawn from a fixed pseudo-random sequence, so that it compresses to
// roughly a third like a real bundle and the large-file path of `get` is measured too.
Bytes bundle_sized_script() {
  // An xorshift generator with a fixed seed, so every run builds the same script and the
  // measurements stay comparable.
  std::uint64_t state = 0x9E3779B97F4A7C15ull;
  auto next = [&] {
    state ^= state << 13, state ^= state >> 7, state ^= state << 17;
    return state;
  };
  std::vector<std::string> names;
  // 1500 identifiers of 1 to 9 random lowercase letters each.
  for (int i = 0; i < 1500; ++i) {
    std::string name;
    const int length = 1 + int(next() % 9);
    for (int j = 0; j < length; ++j) name += char('a' + next() % 26);
    names.push_back(name);
  }
  static constexpr std::string_view tokens[] = {"function ", "return ",
                                                "const ",    "let ",
                                                "if(",       "else ",
                                                "=>",        "==",
                                                "!==",       "&&",
                                                "||",        "(",
                                                ")",         "{",
                                                "}",         "[",
                                                "]",         ";",
                                                ",",         ".",
                                                "=",         "+",
                                                "?",         ":",
                                                "new ",      "this.",
                                                "await ",    "async ",
                                                "null",      "void 0",
                                                "typeof ",   "export ",
                                                "import ",   "Object.assign("};
  std::string script;
  // Appending stops once the script reaches 550000 characters, so it ends slightly over that size.
  while (script.size() < 550'000) {
    // Of every 100 draws, 45 add an identifier, 40 a token, 8 a number below 100000 and 7 a quoted
    // string of two identifiers.
    const std::uint64_t r = next() % 100;
    if (r < 45) {
      // Two thirds of identifier draws (r below 30) pick from only the first 120 names, so those
      // recur often as in real code.
      script += names[next() % (r < 30 ? 120 : names.size())];
    } else if (r < 85) {
      script += tokens[next() % std::size(tokens)];
    } else if (r < 93) {
      script += std::to_string(next() % 100000);
    } else {
      script += '"' + names[next() % names.size()] + ' ' + names[next() % names.size()] + '"';
    }
  }
  return {script.begin(), script.end()};
}

Bytes brotli_compress(const Bytes& in) {
  // Starts at the encoder's worst-case output size and shrinks to what it wrote.
  Bytes out(BrotliEncoderMaxCompressedSize(in.size()));
  std::size_t size = out.size();
  // Highest quality with a 22-bit window, so the synthetic bundle is compressed as tightly as the
  // library allows.
  BrotliEncoderCompress(BROTLI_MAX_QUALITY, 22, BROTLI_MODE_GENERIC, in.size(), in.data(), &size,
                        out.data());
  out.resize(size);
  return out;
}

// Lookup by exact path for a one-file table; it reads the namespace-scope big_file because a plain
// function pointer cannot capture state.
const shell::EmbeddedFile* big_find(std::string_view path);
shell::EmbeddedFile big_file;
const shell::EmbeddedFile* big_find(std::string_view path) {
  // Any other path, even a near match, gives nullptr.
  return path == big_file.path ? &big_file : nullptr;
}

}  // namespace

int main() {
  const shell::EmbeddedAssetProvider provider(parlimo::embedded_assets);
  const fs::path folder = PARLIMO_FRONTEND_DIR;

  std::size_t compressed = 0, plain = 0;
  // Sums stored and decompressed sizes over every embedded file, decompressing each once through
  // get.
  for (const auto& [key, stream] : provider.iter()) {
    compressed += stream.size();
    plain += provider.get(key)->size();
  }
  std::printf("frontend: %zu files, %zu bytes compressed from %zu (ratio %.3f)\n",
              parlimo::embedded_assets.files.size(), compressed, plain,
              double(compressed) / double(plain));

  const shell::EmbeddedFile* main_script = parlimo::embedded_assets.find("/assets/main.js");
  bench_file(provider, main_script->brotli, main_script->path, folder / "assets/main.js");
  // The file that shrinks most: its stream says least about the size it grows to.
  const shell::EmbeddedFile* densest = &*std::ranges::min_element(
      parlimo::embedded_assets.files, {}, [&](const shell::EmbeddedFile& f) {
        // The +1 keeps an empty file from dividing by zero; the smallest ratio picks the file that
        // shrinks most.
        return double(f.brotli.size()) / double(provider.get(f.path)->size() + 1);
      });
  // The key's leading '/' is dropped because joining an absolute path onto folder would discard
  // folder.
  bench_file(provider, densest->brotli, densest->path,
             folder / fs::path(std::string(densest->path.substr(1))));

  const Bytes bundle = bundle_sized_script();
  const Bytes bundle_stream = brotli_compress(bundle);
  // big_file is filled before the table and provider that read it through big_find are built.
  big_file = {"/assets/bundle.js", bundle_stream};
  const shell::EmbeddedAssets big_assets{{&big_file, 1}, {}, {}, &big_find};
  // A temporary copy gives the bundle a read-from-disk baseline too; if it cannot be written, the
  // disk read yields an empty vector.
  const fs::path bundle_on_disk = fs::temp_directory_path() / "parlimo-assets-bench-bundle.js";
  if (FILE* f = std::fopen(bundle_on_disk.c_str(), "wb")) {
    std::fwrite(bundle.data(), 1, bundle.size(), f);
    std::fclose(f);
  }
  bench_file(shell::EmbeddedAssetProvider(big_assets), bundle_stream, big_file.path,
             bundle_on_disk);
  std::error_code ignored;
  // The error_code overload keeps a failed removal from throwing.
  fs::remove(bundle_on_disk, ignored);
  return 0;
}
