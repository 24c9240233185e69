// Failures are values: a result holds either the value or the failure's text as the user sees it.
#pragma once

#include <expected>
#include <string>
#include <utility>

namespace bw {

template <class T>
using Result = std::expected<T, std::string>;

using Status = std::expected<void, std::string>;

inline std::unexpected<std::string> fail(std::string text) {
  return std::unexpected<std::string>(std::move(text));
}

}  // namespace bw
