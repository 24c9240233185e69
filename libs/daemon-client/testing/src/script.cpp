// Building the scripts the test double plays on its connections.
#include "script_step.hpp"

namespace bw::client::testing {

using Kind = Script::Step::Kind;

Script::Script() = default;
Script::~Script() = default;
Script::Script(const Script&) = default;
Script::Script(Script&&) noexcept = default;
Script& Script::operator=(const Script&) = default;
Script& Script::operator=(Script&&) noexcept = default;

Script& Script::read_line() {
  steps_.push_back({Kind::ReadLine, {}, {}});
  return *this;
}

Script& Script::send(std::string bytes) {
  steps_.push_back({Kind::Send, std::move(bytes), {}});
  return *this;
}

Script& Script::send_line(std::string_view line) {
  std::string bytes(line);
  bytes.push_back('\n');
  return send(std::move(bytes));
}

Script& Script::reply(std::string_view line) {
  return read_line().send_line(line);
}

Script& Script::delay(std::chrono::milliseconds pause) {
  steps_.push_back({Kind::Delay, {}, pause});
  return *this;
}

Script& Script::close() {
  steps_.push_back({Kind::Close, {}, {}});
  return *this;
}

Script& Script::hold() {
  steps_.push_back({Kind::Hold, {}, {}});
  return *this;
}

Script& Script::serve_history() {
  steps_.push_back({Kind::History, {}, {}});
  return *this;
}

Script Script::history() {
  return Script().serve_history();
}

Script Script::answer(std::string_view line) {
  return Script().reply(line);
}

Script Script::hang_up() {
  return Script().close();
}

const std::vector<Script::Step>& Script::steps() const noexcept {
  return steps_;
}

}  // namespace bw::client::testing
