// The minisign formats read on top of libsodium.
#include "updater/minisign.hpp"

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <functional>
#include <optional>
#include <vector>

#include "updater/fs_util.hpp"
#include "updater/sodium_library.hpp"

namespace bw::infra::updater {
namespace {

// Parses minisign public keys and signatures and checks an open file against them through the
// loaded libsodium. Both public functions load the library and start it, once per process, before
// decoding anything. lines_of trims each line and drops empty ones, so the line counts ignore
// blank lines and stray white space. verify_file decodes the signature and global signature lines,
// checks the algorithm and key id, hashes or gathers the whole file through read_whole, then
// verifies the file's signature and the trusted comment signed with it, and returns that comment.
std::vector<std::string_view> lines_of(std::string_view text) {
  std::vector<std::string_view> lines;
  while (!text.empty()) {
    const auto end = text.find('\n');
    auto line = trim_blanks(text.substr(0, end));
    if (!line.empty()) lines.push_back(line);
    if (end == std::string_view::npos) break;
    text.remove_prefix(end + 1);
  }
  return lines;
}

std::optional<std::vector<std::uint8_t>> base64(const SodiumLibrary& sodium, std::string_view text,
                                                std::size_t size) {
  // The spare byte and the length check together refuse any text that does not decode to exactly
  // `size` bytes.
  std::vector<std::uint8_t> bytes(size + 1);
  std::size_t length = 0;
  if (sodium.sodium_base642bin(bytes.data(), bytes.size(), text.data(), text.size(), nullptr,
                               &length, nullptr, sodium_base64_VARIANT_ORIGINAL) != 0 ||
      length != size) {
    return std::nullopt;
  }
  bytes.resize(size);
  return bytes;
}

// Hands every byte of `fd`, from its start, to `take` in chunks; false when a read fails.
bool read_whole(int fd, const std::function<void(const std::uint8_t*, std::size_t)>& take) {
  std::vector<std::uint8_t> chunk(1 << 16);
  for (off_t offset = 0;;) {
    // pread keeps its own offset, so the file is read from its start wherever the descriptor's
    // position was left.
    const ssize_t n = ::pread(fd, chunk.data(), chunk.size(), offset);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return false;
    if (n == 0) return true;
    take(chunk.data(), static_cast<std::size_t>(n));
    offset += n;
  }
}

bool init_sodium(const SodiumLibrary& sodium) {
  // The static runs sodium_init only on the first call; every later call returns that first
  // result.
  static const bool ready = sodium.sodium_init() >= 0;
  return ready;
}

}  // namespace

bw::Result<PublicKey> parse_public_key(std::string_view text) {
  auto library = sodium_library();
  if (!library) return bw::fail(library.error());
  // Started here too, so that a fault of this system shows before any signature is judged.
  if (!init_sodium(**library)) return bw::fail("the signature library cannot start");
  auto lines = lines_of(text);
  if (!lines.empty() && lines.front().starts_with("untrusted comment:")) lines.erase(lines.begin());
  if (lines.size() != 1) return bw::fail("the public key is not a minisign key line");
  // 42 bytes: the algorithm "Ed" in 2, the key id in 8 and the Ed25519 key in 32, copied below
  // from offsets 2 and 10.
  auto bytes = base64(**library, lines.front(), 42);
  if (!bytes || (*bytes)[0] != 'E' || (*bytes)[1] != 'd') {
    return bw::fail("the public key is not a minisign Ed25519 key");
  }
  PublicKey key;
  std::copy_n(bytes->begin() + 2, 8, key.key_id.begin());
  std::copy_n(bytes->begin() + 10, 32, key.key.begin());
  return key;
}

bw::Result<std::string> verify_file(int fd, std::string_view signature, const PublicKey& key) {
  auto library = sodium_library();
  if (!library) return bw::fail(library.error());
  const SodiumLibrary& sodium = **library;
  if (!init_sodium(sodium)) return bw::fail("the signature library cannot start");
  const auto lines = lines_of(signature);
  constexpr std::string_view kTrusted = "trusted comment: ";
  // In order: untrusted comment, signature, trusted comment, global signature.
  if (lines.size() != 4 || !lines[0].starts_with("untrusted comment:") ||
      !lines[2].starts_with(kTrusted)) {
    return bw::fail("not a minisign signature");
  }
  // 74 bytes are 2 for the algorithm, 8 for the key id and 64 for the signature, which starts at
  // offset 10; the global signature is 64 bytes.
  const auto sig = base64(sodium, lines[1], 74);
  const auto global = base64(sodium, lines[3], 64);
  if (!sig || !global) return bw::fail("not a minisign signature");
  // "ED" signs the BLAKE2b-512 hash of the file, "Ed" the file's bytes themselves.
  const bool prehashed = (*sig)[0] == 'E' && (*sig)[1] == 'D';
  const bool legacy = (*sig)[0] == 'E' && (*sig)[1] == 'd';
  if (!prehashed && !legacy) return bw::fail("unsupported signature algorithm");
  if (!std::equal(key.key_id.begin(), key.key_id.end(), sig->begin() + 2)) {
    return bw::fail("signed with a different key");
  }
  const std::uint8_t* sig_bytes = sig->data() + 10;

  std::vector<std::uint8_t> message;
  bool read = false;
  if (prehashed) {
    crypto_generichash_state state;
    sodium.crypto_generichash_init(&state, nullptr, 0, crypto_generichash_BYTES_MAX);
    read = read_whole(fd, [&](const std::uint8_t* bytes, std::size_t size) {
      sodium.crypto_generichash_update(&state, bytes, size);
    });
    // The 64-byte hash is the message whose signature is checked.
    message.resize(crypto_generichash_BYTES_MAX);
    sodium.crypto_generichash_final(&state, message.data(), message.size());
  } else {
    // The legacy form holds the whole file in memory before it is checked.
    read = read_whole(fd, [&](const std::uint8_t* bytes, std::size_t size) {
      message.insert(message.end(), bytes, bytes + size);
    });
  }
  if (!read) return bw::fail("cannot read the signed file");
  if (sodium.crypto_sign_verify_detached(sig_bytes, message.data(), message.size(),
                                         key.key.data()) != 0) {
    return bw::fail("the signature does not match the file");
  }
  // The trusted comment is signed together with the file's signature.
  const auto comment = lines[2].substr(kTrusted.size());
  // The global signature covers the 64 signature bytes followed by the comment, so a comment
  // cannot be paired with another file's signature.
  std::vector<std::uint8_t> signed_comment(sig_bytes, sig_bytes + 64);
  signed_comment.insert(signed_comment.end(), comment.begin(), comment.end());
  if (sodium.crypto_sign_verify_detached(global->data(), signed_comment.data(),
                                         signed_comment.size(), key.key.data()) != 0) {
    return bw::fail("the trusted comment's signature does not match");
  }
  return std::string(comment);
}

}  // namespace bw::infra::updater
