#include "bw/testing/command.hpp"

#include <sys/wait.h>

#include <cstdio>
#include <cstdlib>

namespace bw::testing {

std::string run_output(const std::string& command) {
  std::string out;
  if (FILE* pipe = popen(command.c_str(), "r"); pipe != nullptr) {
    char buffer[4096];
    std::size_t n = 0;
    while ((n = fread(buffer, 1, sizeof buffer, pipe)) > 0) out.append(buffer, n);
    pclose(pipe);
  }
  return out;
}

int run_status(const std::string& command) {
  const int status = std::system(command.c_str());
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

std::string shell_quote(const std::string& text) {
  std::string quoted = "'";
  for (char c : text) quoted += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return quoted + "'";
}

std::string visible_window(std::string_view title) {
  auto out = run_output("xdotool search --onlyvisible --name " +
                        shell_quote("^" + std::string(title) + "$") + " 2>/dev/null");
  if (const auto end = out.find('\n'); end != std::string::npos) out.resize(end);
  return out;
}

}  // namespace bw::testing
