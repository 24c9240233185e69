// The development server's address that may be shown in place of the embedded page.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace bw::host {

// The bridge is handed to whatever page loads, so only a server on this machine is taken: an
// http or https address, read by GLib's URI parser, whose host is localhost, 127.0.0.1 or ::1
// and which carries no user info ("http://localhost:1@evil.example/" is refused). Answers the
// address as the window loads it (GLib's own writing of what it read), or none. Any thread.
std::optional<std::string> local_dev_url(std::string_view text);

}  // namespace bw::host
