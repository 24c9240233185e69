// The processes a process under test starts, seen while it runs, however briefly they live.
#pragma once

#include <sys/types.h>

#include <set>
#include <string>
#include <thread>

namespace bw::testing {

// Looks up the children of every thread of `pid` every millisecond, from a thread of its own,
// until children() is called (or `pid` has gone).
class ChildWatch {
 public:
  explicit ChildWatch(pid_t pid);
  ChildWatch(const ChildWatch&) = delete;
  ChildWatch& operator=(const ChildWatch&) = delete;
  ~ChildWatch() = default;

  // Stops looking; the names of the children seen (their pid where the name was gone).
  std::set<std::string> children();

 private:
  std::set<std::string> seen_;  // written by thread_ until it is joined
  std::jthread thread_;
};

}  // namespace bw::testing
