// Small file helpers the updater's steps share.
#pragma once

#include <string>
#include <string_view>

#include "bw/infra/result.hpp"

namespace bw::infra::updater {

// A random version 4 UUID, lower-case and hyphenated: 36 characters. Any thread.
std::string new_install_id();

// Writes every byte to `fd`, retrying short writes; fails with the system's text. Any thread.
bw::Status write_all(int fd, std::string_view bytes);

}  // namespace bw::infra::updater
