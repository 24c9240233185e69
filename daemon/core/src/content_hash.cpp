// SHA-256 as lower-case hex.
#include "content_hash.hpp"

#include <gcrypt.h>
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

// Copies are hashed with libgcrypt, which uses the processor's SHA instructions: GLib's portable
// SHA-256 took half a second of a 100 MB capture, libgcrypt under a tenth of that. Same digest, so
// stored hashes still match.
std::string hash_contiguous(const void* data, std::size_t size) {
  static const bool ready = gcry_check_version(nullptr) != nullptr;
  (void)ready;
  unsigned char digest[32];
  gcry_md_hash_buffer(GCRY_MD_SHA256, digest, data, size);
  static constexpr char hex[] = "0123456789abcdef";
  std::string out(2 * sizeof digest, '\0');
  for (std::size_t i = 0; i < sizeof digest; ++i) {
    out[2 * i] = hex[digest[i] >> 4];
    out[2 * i + 1] = hex[digest[i] & 0x0F];
  }
  return out;
}

}  // namespace

std::string hash_text(std::string_view text) {
  return hash_contiguous(text.data(), text.size());
}

std::string hash_bytes(std::span<const std::uint8_t> bytes) {
  return hash_contiguous(bytes.data(), bytes.size());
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
