// Error paths that only an ordinary user meets (a folder it may not write, a file it may not
// read): root passes every permission check, and the suites often run as root, so such a check
// runs in a child process that has given up root first.
#pragma once

#include <filesystem>
#include <functional>
#include <string>

namespace bw::testing {

// The user a root process becomes for such checks (nobody).
inline constexpr unsigned kUnprivilegedId = 65534;

// Runs `body` in a forked child as an unprivileged user: nobody, without supplementary groups,
// when this process is root (with `folder` and everything below handed to it first, so the body
// can work there), else this same user. Answers what the body returned, for the test to check,
// or why the child returned nothing (it could not become that user, or it crashed). The body
// runs in a copy of this process: it reports through its text, never through the test
// framework's own checks.
std::string run_unprivileged(const std::function<std::string()>& body,
                             const std::filesystem::path& folder = {});

}  // namespace bw::testing
