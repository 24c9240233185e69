// SHA-256 through GLib, as lower-case hex.
#include "content_hash.hpp"

#include <glib.h>

#include <memory>

namespace bw::daemon {
namespace {

struct ChecksumFree {
  void operator()(GChecksum* c) const noexcept { g_checksum_free(c); }
};

std::string finish(GChecksum* sum) {
  return g_checksum_get_string(sum);
}

void feed(GChecksum* sum, const void* data, std::size_t size) {
  // g_checksum_update takes a gssize; feed very large values in slices.
  const auto* p = static_cast<const guchar*>(data);
  constexpr std::size_t slice = std::size_t{1} << 30;
  while (size > 0) {
    const std::size_t n = size < slice ? size : slice;
    g_checksum_update(sum, p, static_cast<gssize>(n));
    p += n;
    size -= n;
  }
}

}  // namespace

std::string hash_text(std::string_view text) {
  std::unique_ptr<GChecksum, ChecksumFree> sum(g_checksum_new(G_CHECKSUM_SHA256));
  feed(sum.get(), text.data(), text.size());
  return finish(sum.get());
}

std::string hash_bytes(std::span<const std::uint8_t> bytes) {
  std::unique_ptr<GChecksum, ChecksumFree> sum(g_checksum_new(G_CHECKSUM_SHA256));
  feed(sum.get(), bytes.data(), bytes.size());
  return finish(sum.get());
}

std::string hash_paths(const std::vector<std::string>& paths) {
  std::unique_ptr<GChecksum, ChecksumFree> sum(g_checksum_new(G_CHECKSUM_SHA256));
  for (const auto& p : paths) {
    feed(sum.get(), p.data(), p.size());
    feed(sum.get(), "", 1);
  }
  return finish(sum.get());
}

}  // namespace bw::daemon
