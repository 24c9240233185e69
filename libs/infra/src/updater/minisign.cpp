// The minisign formats read on top of libsodium.
#include "updater/minisign.hpp"

#include <algorithm>
#include <fstream>
#include <iterator>
#include <optional>
#include <vector>

#include "updater/sodium_library.hpp"

namespace bw::infra::updater {
namespace {

std::string_view trim(std::string_view text) {
  constexpr std::string_view kBlank = " \t\r\n";
  const auto first = text.find_first_not_of(kBlank);
  if (first == std::string_view::npos) return {};
  return text.substr(first, text.find_last_not_of(kBlank) - first + 1);
}

std::vector<std::string_view> lines_of(std::string_view text) {
  std::vector<std::string_view> lines;
  while (!text.empty()) {
    const auto end = text.find('\n');
    auto line = trim(text.substr(0, end));
    if (!line.empty()) lines.push_back(line);
    if (end == std::string_view::npos) break;
    text.remove_prefix(end + 1);
  }
  return lines;
}

std::optional<std::vector<std::uint8_t>> base64(const SodiumLibrary& sodium, std::string_view text,
                                                std::size_t size) {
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

bool init_sodium(const SodiumLibrary& sodium) {
  static const bool ready = sodium.sodium_init() >= 0;
  return ready;
}

}  // namespace

bw::Result<PublicKey> parse_public_key(std::string_view text) {
  auto library = sodium_library();
  if (!library) return bw::fail(library.error());
  auto lines = lines_of(text);
  if (!lines.empty() && lines.front().starts_with("untrusted comment:")) lines.erase(lines.begin());
  if (lines.size() != 1) return bw::fail("the public key is not a minisign key line");
  auto bytes = base64(**library, lines.front(), 42);
  if (!bytes || (*bytes)[0] != 'E' || (*bytes)[1] != 'd') {
    return bw::fail("the public key is not a minisign Ed25519 key");
  }
  PublicKey key;
  std::copy_n(bytes->begin() + 2, 8, key.key_id.begin());
  std::copy_n(bytes->begin() + 10, 32, key.key.begin());
  return key;
}

bw::Status verify_file(const std::filesystem::path& path, std::string_view signature,
                       const PublicKey& key) {
  auto library = sodium_library();
  if (!library) return bw::fail(library.error());
  const SodiumLibrary& sodium = **library;
  if (!init_sodium(sodium)) return bw::fail("the signature library cannot start");
  const auto lines = lines_of(signature);
  constexpr std::string_view kTrusted = "trusted comment: ";
  if (lines.size() != 4 || !lines[0].starts_with("untrusted comment:") ||
      !lines[2].starts_with(kTrusted)) {
    return bw::fail("not a minisign signature");
  }
  const auto sig = base64(sodium, lines[1], 74);
  const auto global = base64(sodium, lines[3], 64);
  if (!sig || !global) return bw::fail("not a minisign signature");
  const bool prehashed = (*sig)[0] == 'E' && (*sig)[1] == 'D';
  const bool legacy = (*sig)[0] == 'E' && (*sig)[1] == 'd';
  if (!prehashed && !legacy) return bw::fail("unsupported signature algorithm");
  if (!std::equal(key.key_id.begin(), key.key_id.end(), sig->begin() + 2)) {
    return bw::fail("signed with a different key");
  }
  const std::uint8_t* sig_bytes = sig->data() + 10;

  std::ifstream in(path, std::ios::binary);
  if (!in) return bw::fail("cannot read the signed file");
  std::vector<std::uint8_t> message;
  if (prehashed) {
    crypto_generichash_state state;
    sodium.crypto_generichash_init(&state, nullptr, 0, crypto_generichash_BYTES_MAX);
    std::vector<char> chunk(1 << 16);
    while (in.read(chunk.data(), static_cast<std::streamsize>(chunk.size())) || in.gcount() > 0) {
      sodium.crypto_generichash_update(&state, reinterpret_cast<const unsigned char*>(chunk.data()),
                                       static_cast<unsigned long long>(in.gcount()));
    }
    message.resize(crypto_generichash_BYTES_MAX);
    sodium.crypto_generichash_final(&state, message.data(), message.size());
  } else {
    message.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  }
  if (in.bad()) return bw::fail("cannot read the signed file");
  if (sodium.crypto_sign_verify_detached(sig_bytes, message.data(), message.size(),
                                         key.key.data()) != 0) {
    return bw::fail("the signature does not match the file");
  }
  // The trusted comment is signed together with the file's signature.
  const auto comment = lines[2].substr(kTrusted.size());
  std::vector<std::uint8_t> signed_comment(sig_bytes, sig_bytes + 64);
  signed_comment.insert(signed_comment.end(), comment.begin(), comment.end());
  if (sodium.crypto_sign_verify_detached(global->data(), signed_comment.data(),
                                         signed_comment.size(), key.key.data()) != 0) {
    return bw::fail("the trusted comment's signature does not match");
  }
  return {};
}

}  // namespace bw::infra::updater
