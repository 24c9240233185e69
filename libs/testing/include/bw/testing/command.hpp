// Shell commands run by tests that drive the desktop the way a user's tools do (xdotool, xclip).
#pragma once

#include <string>
#include <string_view>

namespace bw::testing {

// The standard output of a shell command (its exit status is not looked at).
std::string run_output(const std::string& command);
// The exit status of a shell command; -1 when it did not exit normally.
int run_status(const std::string& command);
// `text` quoted for the shell.
std::string shell_quote(const std::string& text);
// The first visible window titled exactly `title` (the program's own window unless told), as
// xdotool names it; empty when there is none.
std::string visible_window(std::string_view title = "Clipboard");

}  // namespace bw::testing
