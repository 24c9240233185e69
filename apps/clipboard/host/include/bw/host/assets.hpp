// The page's files compiled into the program, each stored Brotli-compressed.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include "bw/infra/result.hpp"

namespace bw::host {

struct EmbeddedAsset {
  std::string_view path;                     // request path, "/index.html"
  std::span<const std::uint8_t> compressed;  // Brotli stream
  std::size_t size = 0;                      // bytes once decompressed
};

using AssetTable = std::span<const EmbeddedAsset>;

// The entry for a request path ("/" names "/index.html"), or nullptr. Any thread.
const EmbeddedAsset* find_asset(AssetTable table, std::string_view path) noexcept;

// The served bytes of an entry. Fails when the stored stream is damaged. Any thread.
bw::Result<std::string> decompress_asset(const EmbeddedAsset& asset);

// The Content-Type to serve a path with, from its extension ("text/html; charset=utf-8" for
// .html, "text/javascript" for .js and .mjs, ...); unknown extensions are
// "application/octet-stream". Any thread.
std::string_view mime_type_for(std::string_view path) noexcept;

}  // namespace bw::host
