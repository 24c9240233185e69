// Variables the program sets for the libraries it runs, which the children it starts itself (a
// browser, the daemon, another copy of the program) do not inherit unless the user set them.
#pragma once

#include <string>
#include <vector>

namespace bw::infra {

// First thing in main(), before any thread starts (setting a variable is not safe while another
// thread may read the environment): sets `name` to `value` unless the user set it, and notes it
// as the program's own. A part of the program with its own copy of this library calls it again
// to note the same variables; it then changes nothing in the environment.
void set_own_variable(const char* name, const char* value);

// The names noted by set_own_variable. Any thread.
std::vector<std::string> own_variables();

// This process's environment less the program's own variables: what a child the program starts
// itself runs with, made before the fork (nothing may allocate between fork and exec). Any
// thread, while nothing changes the environment.
class ChildEnvironment {
 public:
  ChildEnvironment();
  ChildEnvironment(const ChildEnvironment&) = delete;
  ChildEnvironment& operator=(const ChildEnvironment&) = delete;

  // "NAME=value" each.
  const std::vector<std::string>& entries() const noexcept { return entries_; }
  // As execve takes it, valid while this object lives.
  char* const* envp() const noexcept { return pointers_.data(); }

 private:
  std::vector<std::string> entries_;
  std::vector<char*> pointers_;
};

}  // namespace bw::infra
