// Checks a file against a minisign signature with libsodium's Ed25519: the legacy form (the file
// itself signed) and the prehashed form (its BLAKE2b-512 hash signed), plus the signature over the
// trusted comment.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <string_view>

#include "bw/infra/result.hpp"

namespace bw::infra::updater {

struct PublicKey {
  std::array<std::uint8_t, 8> key_id{};
  std::array<std::uint8_t, 32> key{};
};

// The Base64 key line of a minisign .pub file (the whole file is accepted too). Opens and starts
// the signature library, which decodes it. Any thread.
bw::Result<PublicKey> parse_public_key(std::string_view text);

// Gives the trusted comment when `signature` (a .minisig file's text) was made by `key` over the
// whole of the open file `fd`, read from its start, and over that comment. Fails with why not, or
// when the signature library cannot be loaded. Any thread.
bw::Result<std::string> verify_file(int fd, std::string_view signature, const PublicKey& key);

}  // namespace bw::infra::updater
