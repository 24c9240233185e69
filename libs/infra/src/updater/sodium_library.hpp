// libsodium, opened when a downloaded update's signature is checked.
// Its headers give the types and constants; the functions come from the table.
#pragma once

#include <sodium.h>

#include "bw/infra/result.hpp"

namespace bw::infra::updater {

// Every function of it the updater calls, under its own name.
#define BW_SODIUM_FUNCTIONS(X) \
  X(sodium_init)               \
  X(sodium_base642bin)         \
  X(crypto_generichash_init)   \
  X(crypto_generichash_update) \
  X(crypto_generichash_final)  \
  X(crypto_sign_verify_detached)

struct SodiumLibrary {
#define BW_SODIUM_MEMBER(name) decltype(&::name) name = nullptr;
  BW_SODIUM_FUNCTIONS(BW_SODIUM_MEMBER)
#undef BW_SODIUM_MEMBER
};

// The library, opened at the first call and kept for the process's life; a failure says what is
// missing. Any thread.
bw::Result<const SodiumLibrary*> sodium_library();

// Opens `soname` as the library: what sodium_library() does once with "libsodium.so.23".
bw::Result<SodiumLibrary> open_sodium_library(const char* soname);

}  // namespace bw::infra::updater
