/*
 * Runs the xclip command with a 20-second limit: to copy bytes into CLIPBOARD or PRIMARY, fed on
 * standard input, or to paste CLIPBOARD from its output, each as a given target when one is named.
 * A failed run or a nonzero exit status becomes a failed result naming it.
 */
#include "xclip.hpp"

#include <chrono>
#include <vector>

namespace bw::daemon::testing {

namespace {

Status xclip_in(std::string_view selection, std::string_view bytes, std::string_view target) {
  std::vector<std::string> argv{"xclip", "-selection", std::string(selection), "-i"};
  // Without -t, xclip chooses its own target.
  if (!target.empty()) argv.insert(argv.end(), {"-t", std::string(target)});
  auto r = run_process(argv, bytes, std::chrono::seconds(20), false);
  if (!r) return fail(r.error());
  if (r->exit_status != 0)
    return fail("xclip -i ended with status " + std::to_string(r->exit_status));
  return {};
}

}  // namespace

Status xclip_copy(std::string_view bytes, std::string_view target) {
  return xclip_in("clipboard", bytes, target);
}

Status xclip_select(std::string_view bytes) {
  return xclip_in("primary", bytes, {});
}

Result<std::string> xclip_paste(std::string_view target) {
  std::vector<std::string> argv{"xclip", "-selection", "clipboard", "-o"};
  if (!target.empty()) argv.insert(argv.end(), {"-t", std::string(target)});
  auto r = run_process(argv, {}, std::chrono::seconds(20), true);
  if (!r) return fail(r.error());
  if (r->exit_status != 0)
    return fail("xclip -o ended with status " + std::to_string(r->exit_status));
  return std::move(r->out);
}

}  // namespace bw::daemon::testing
