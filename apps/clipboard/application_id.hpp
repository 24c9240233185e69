// The name the program holds on the session bus while it runs: one copy per session.
#pragma once

#include <string_view>

namespace bw::clipboard {

inline constexpr std::string_view kApplicationId = "net.brindlewharf.clipboard";

}  // namespace bw::clipboard
