// Text made safe for one log line.
#pragma once

#include <string>
#include <string_view>

namespace bw::infra::detail {

// Control characters (C0, DEL and C1) become \n, \r, \t, \xHH or \u00HH, bytes that are not
// UTF-8 become \xHH, and a backslash is doubled, so no text can end a line and forge the next
// one or steer the terminal that shows the log. Pure.
std::string log_escape(std::string_view text);

}  // namespace bw::infra::detail
