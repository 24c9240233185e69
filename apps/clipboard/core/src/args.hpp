// Reads a command's named arguments from the JSON object the page sent, key by key, with the
// rejection texts the page shows for a missing key or a value of the wrong type.
#pragma once

#include <cstdint>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "bw/infra/result.hpp"
#include "bw/protocol/messages.hpp"

namespace bw::app {

class Args {
 public:
  // Parses `args_json`. Empty text stands for no arguments. Text that is not a JSON object is
  // kept as a failure that the first read of a key reports. Any thread.
  Args(std::string_view command, std::string_view args_json);

  // Each read fails with "invalid args `<key>` for command `<command>`: <reason>".
  Result<std::string> string(std::string_view key) const;
  Result<bool> boolean(std::string_view key) const;
  Result<std::int64_t> integer(std::string_view key) const;
  Result<std::vector<std::int64_t>> integers(std::string_view key) const;
  Result<protocol::ClipboardFilter> filter(std::string_view key) const;

 private:
  Result<const nlohmann::json*> find(std::string_view key) const;
  std::unexpected<std::string> invalid(std::string_view key, std::string_view reason) const;

  std::string command_;
  nlohmann::json object_;
  std::optional<std::string> parse_failure_;
};

}  // namespace bw::app
