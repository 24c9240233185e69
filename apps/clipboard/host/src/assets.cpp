// Looking up and decompressing the embedded page files.
#include "bw/host/assets.hpp"

#include <brotli/decode.h>

#include <algorithm>
#include <array>
#include <utility>

namespace bw::host {

const EmbeddedAsset* find_asset(AssetTable table, std::string_view path) noexcept {
  if (path.empty() || path == "/") path = "/index.html";
  for (const auto& asset : table) {
    if (asset.path == path) return &asset;
  }
  return nullptr;
}

bw::Result<std::string> decompress_asset(const EmbeddedAsset& asset) {
  std::string out(asset.size, '\0');
  std::size_t decoded = out.size();
  // A one-shot decode into a buffer of the recorded size: a stream that does not end exactly
  // there is damaged.
  const auto result =
      BrotliDecoderDecompress(asset.compressed.size(), asset.compressed.data(), &decoded,
                              reinterpret_cast<std::uint8_t*>(out.data()));
  if (result != BROTLI_DECODER_RESULT_SUCCESS || decoded != asset.size) {
    return bw::fail("embedded file " + std::string(asset.path) + " is damaged");
  }
  return out;
}

std::string_view mime_type_for(std::string_view path) noexcept {
  static constexpr std::array<std::pair<std::string_view, std::string_view>, 17> kTypes{{
      {".html", "text/html; charset=utf-8"},
      {".js", "text/javascript; charset=utf-8"},
      {".mjs", "text/javascript; charset=utf-8"},
      {".css", "text/css; charset=utf-8"},
      {".json", "application/json"},
      {".map", "application/json"},
      {".svg", "image/svg+xml"},
      {".png", "image/png"},
      {".jpg", "image/jpeg"},
      {".jpeg", "image/jpeg"},
      {".gif", "image/gif"},
      {".webp", "image/webp"},
      {".ico", "image/x-icon"},
      {".woff", "font/woff"},
      {".woff2", "font/woff2"},
      {".txt", "text/plain; charset=utf-8"},
      {".wasm", "application/wasm"},
  }};
  const auto slash = path.rfind('/');
  const auto dot = path.rfind('.');
  if (dot == std::string_view::npos || (slash != std::string_view::npos && dot < slash)) {
    return "application/octet-stream";
  }
  const auto extension = path.substr(dot);
  const auto* found = std::find_if(kTypes.begin(), kTypes.end(), [&](const auto& entry) {
    return std::equal(
        entry.first.begin(), entry.first.end(), extension.begin(), extension.end(),
        [](char a, char b) { return a == (b >= 'A' && b <= 'Z' ? b - 'A' + 'a' : b); });
  });
  return found == kTypes.end() ? std::string_view("application/octet-stream") : found->second;
}

}  // namespace bw::host
