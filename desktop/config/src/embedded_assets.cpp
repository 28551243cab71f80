/*
 * Decompresses embedded brotli assets on demand. get looks up the key and runs brotli_decompress
 * on the stored bytes on every call, with no cache. brotli_decompress pushes the whole input
 * through one decoder and collects the output in 4096-byte chunks.
 */
#include "desktop_config/embedded_assets.h"

#include <brotli/decode.h>

#include <memory>

namespace quintell::config {

std::optional<Bytes> brotli_decompress(std::span<const std::uint8_t> stream) {
  constexpr std::size_t step = 4096;
  std::unique_ptr<BrotliDecoderState, decltype(&BrotliDecoderDestroyInstance)> decoder(
      BrotliDecoderCreateInstance(nullptr, nullptr, nullptr), &BrotliDecoderDestroyInstance);
  // A decoder that cannot be created is reported the same way as a corrupt stream.
  if (!decoder) return std::nullopt;

  Bytes out;
  // The compressed size is only a first guess, and the vector grows as chunks are appended.
  out.reserve(stream.size());
  const std::uint8_t* next_in = stream.data();
  std::size_t available_in = stream.size();
  std::uint8_t chunk[step];
  for (;;) {
    std::uint8_t* next_out = chunk;
    std::size_t available_out = step;
    auto result = BrotliDecoderDecompressStream(decoder.get(), &available_in, &next_in, &available_out,
                                                &next_out, nullptr);
    // Output is appended before the result is examined, so the last chunk is kept on success.
    out.insert(out.end(), chunk, next_out);
    switch (result) {
      case BROTLI_DECODER_RESULT_SUCCESS:
        // Success with input left over means stray bytes after the stream, which are rejected.
        if (available_in != 0) return std::nullopt;
        return out;
      case BROTLI_DECODER_RESULT_NEEDS_MORE_OUTPUT:
        continue;
      case BROTLI_DECODER_RESULT_NEEDS_MORE_INPUT:  // the whole stream was given: truncated
      case BROTLI_DECODER_RESULT_ERROR:
        return std::nullopt;
    }
  }
}

std::optional<Bytes> EmbeddedAssets::get(std::string_view key) const {
  auto it = entries_.find(std::string(key));
  if (it == entries_.end()) return std::nullopt;
  return brotli_decompress(it->second);
}

}  // namespace quintell::config
