/*
 * Serves compiled-in frontend files that are stored as Brotli streams. get finds a path through
 * the generated lookup and decompresses the stream on every call. iter lists the stored compressed
 * bytes without decoding them, and csp_digests combines the global script digests with those of
 * one page. The provider holds the tables by reference, so they must outlive it.
 */
#include "shell/core/embedded_assets.hpp"

#include <brotli/decode.h>

#include <memory>

namespace shell {

namespace {

struct DecoderDeleter {
  void operator()(BrotliDecoderState* state) const { BrotliDecoderDestroyInstance(state); }
};

// One complete stream and nothing after it; anything else counts as undecodable.
std::optional<std::vector<std::uint8_t>> decompress(std::span<const std::uint8_t> stream) {
  // The decoder is destroyed through DecoderDeleter on every return path.
  std::unique_ptr<BrotliDecoderState, DecoderDeleter> decoder(
      BrotliDecoderCreateInstance(nullptr, nullptr, nullptr));
  if (!decoder) return std::nullopt;

  // Text and markup usually shrink to about a third; start near that and double as needed.
  std::vector<std::uint8_t> out(stream.size() * 4 + 64);
  const std::uint8_t* next_in = stream.data();
  std::size_t available_in = stream.size();
  std::size_t produced = 0;
  // Each pass resumes writing at `produced`, while the decoder advances next_in and available_in
  // itself, so no input is fed twice.
  for (;;) {
    std::uint8_t* next_out = out.data() + produced;
    std::size_t available_out = out.size() - produced;
    const BrotliDecoderResult result = BrotliDecoderDecompressStream(
        decoder.get(), &available_in, &next_in, &available_out, &next_out, nullptr);
    // Output written so far across all passes, taken from the space left.
    produced = out.size() - available_out;
    switch (result) {
      case BROTLI_DECODER_RESULT_SUCCESS:
        // Bytes after a complete stream make the whole file fail.
        if (available_in != 0) return std::nullopt;
        out.resize(produced);
        return out;
      case BROTLI_DECODER_RESULT_NEEDS_MORE_OUTPUT:
        // Doubling keeps the number of passes logarithmic in the output size; next_out is rebuilt
        // from out.data() on the next pass because resizing may move the buffer.
        out.resize(out.size() * 2);
        break;
      case BROTLI_DECODER_RESULT_NEEDS_MORE_INPUT:  // truncated
      case BROTLI_DECODER_RESULT_ERROR:
        return std::nullopt;
    }
  }
}

}  // namespace

std::optional<std::vector<std::uint8_t>> EmbeddedAssetProvider::get(std::string_view path) const {
  const EmbeddedFile* file = assets_.find(path);
  // An unknown path and a stream that fails to decode both give nullopt, so callers cannot tell
  // them apart.
  if (file == nullptr) return std::nullopt;
  return decompress(file->brotli);
}

std::vector<std::pair<std::string_view, std::span<const std::uint8_t>>>
EmbeddedAssetProvider::iter() const {
  std::vector<std::pair<std::string_view, std::span<const std::uint8_t>>> entries;
  entries.reserve(assets_.files.size());
  // The spans are the stored compressed bytes, not the decoded content.
  for (const EmbeddedFile& file : assets_.files) entries.emplace_back(file.path, file.brotli);
  return entries;
}

std::vector<std::string_view> EmbeddedAssetProvider::csp_digests(std::string_view page) const {
  std::vector<std::string_view> sources;
  sources.reserve(assets_.script_digests.size());
  // The global script digests come first for every page; then only the first entry whose page
  // equals `page` adds its digests, whatever their kind.
  for (const CspDigest& digest : assets_.script_digests) sources.push_back(digest.source);
  for (const PageDigests& entry : assets_.page_digests) {
    if (entry.page != page) continue;
    for (const CspDigest& digest : entry.digests) sources.push_back(digest.source);
    break;
  }
  return sources;
}

}  // namespace shell
