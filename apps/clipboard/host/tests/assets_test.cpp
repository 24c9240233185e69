// The embedded-file table as the build produces it: lookup, decompression and content types.
#include "bw/host/assets.hpp"

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

bw::host::AssetTable host_test_page();

namespace bw::host {
namespace {

std::string read_source(const std::string& name) {
  std::ifstream in(std::string(BW_TEST_PAGE_DIR) + "/" + name, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

TEST(EmbeddedAssets, EveryFileDecompressesToItsSource) {
  const auto table = host_test_page();
  ASSERT_EQ(table.size(), 4U);
  for (const char* name : {"index.html", "checks.js", "style.css", "dot.png"}) {
    const auto* asset = find_asset(table, std::string("/") + name);
    ASSERT_NE(asset, nullptr) << name;
    EXPECT_LT(asset->compressed.size(), asset->size + 16) << name;
    auto bytes = decompress_asset(*asset);
    ASSERT_TRUE(bytes) << bytes.error();
    EXPECT_EQ(*bytes, read_source(name)) << name;
  }
}

TEST(EmbeddedAssets, RootNamesTheDocumentAndUnknownPathsAreAbsent) {
  const auto table = host_test_page();
  EXPECT_EQ(find_asset(table, "/"), find_asset(table, "/index.html"));
  EXPECT_EQ(find_asset(table, "/../index.html"), nullptr);
  EXPECT_EQ(find_asset(table, "/INDEX.html"), nullptr);
  EXPECT_EQ(find_asset(table, "index.html"), nullptr);
}

TEST(EmbeddedAssets, DamagedStreamFailsInsteadOfServingGarbage) {
  const auto* asset = find_asset(host_test_page(), "/checks.js");
  ASSERT_NE(asset, nullptr);
  EmbeddedAsset truncated = *asset;
  truncated.compressed = asset->compressed.first(asset->compressed.size() / 2);
  EXPECT_FALSE(decompress_asset(truncated));
  EmbeddedAsset wrong_size = *asset;
  wrong_size.size = asset->size - 1;
  EXPECT_FALSE(decompress_asset(wrong_size));
}

TEST(EmbeddedAssets, ContentTypes) {
  const std::pair<const char*, const char*> cases[] = {
      {"/index.html", "text/html; charset=utf-8"},
      {"/assets/index-C1IFeqxf.js", "text/javascript; charset=utf-8"},
      {"/assets/index-C98kPtbO.css", "text/css; charset=utf-8"},
      {"/assets/icon-CywOq6rW.png", "image/png"},
      {"/a.SVG", "image/svg+xml"},
      {"/assets.d/noextension", "application/octet-stream"},
      {"/x.unknown", "application/octet-stream"},
  };
  for (const auto& [path, type] : cases) EXPECT_EQ(mime_type_for(path), type) << path;
}

}  // namespace
}  // namespace bw::host
