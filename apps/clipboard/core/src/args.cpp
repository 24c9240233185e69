// Argument decoding for the command table. The reasons follow the usual wording of typed JSON
// decoders ("invalid type: string \"yes\", expected a boolean") so the page's notices read alike.
#include "args.hpp"

#include <fmt/format.h>

#include <limits>

namespace bw::app {
namespace {

// Long texts are cut in a reason: a notice that repeats a megabyte of pasted text helps no one.
constexpr std::size_t kShownTextBytes = 64;

std::string shown_text(const std::string& text) {
  if (text.size() <= kShownTextBytes) return text;
  std::size_t cut = kShownTextBytes;
  // Step back to the start of a UTF-8 sequence so the cut text stays valid.
  while (cut > 0 && (static_cast<unsigned char>(text[cut]) & 0xC0U) == 0x80U) --cut;
  return text.substr(0, cut) + "…";
}

// How a decoder names the value it did not expect.
std::string unexpected_value(const nlohmann::json& value) {
  switch (value.type()) {
    case nlohmann::json::value_t::null:
      return "null";
    case nlohmann::json::value_t::boolean:
      return fmt::format("boolean `{}`", value.get<bool>());
    case nlohmann::json::value_t::number_integer:
      return fmt::format("integer `{}`", value.get<std::int64_t>());
    case nlohmann::json::value_t::number_unsigned:
      return fmt::format("integer `{}`", value.get<std::uint64_t>());
    case nlohmann::json::value_t::number_float:
      return fmt::format("floating point `{}`", value.get<double>());
    case nlohmann::json::value_t::string:
      return fmt::format("string {}",
                         nlohmann::json(shown_text(value.get_ref<const std::string&>())).dump());
    case nlohmann::json::value_t::array:
      return "sequence";
    case nlohmann::json::value_t::object:
      return "map";
    default:
      return "value";
  }
}

std::string invalid_type(const nlohmann::json& value, std::string_view expected) {
  return fmt::format("invalid type: {}, expected {}", unexpected_value(value), expected);
}

// A signed 64-bit integer, or the decoder's reason.
Result<std::int64_t> as_i64(const nlohmann::json& value) {
  if (value.is_number_integer() && !value.is_number_unsigned()) return value.get<std::int64_t>();
  if (value.is_number_unsigned()) {
    const auto number = value.get<std::uint64_t>();
    if (number <= static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max()))
      return static_cast<std::int64_t>(number);
    return fail(fmt::format("invalid value: integer `{}`, expected i64", number));
  }
  return fail(invalid_type(value, "i64"));
}

}  // namespace

Args::Args(std::string_view command, std::string_view args_json) : command_(command) {
  const auto first = args_json.find_first_not_of(" \t\r\n");
  if (first == std::string_view::npos) {
    object_ = nlohmann::json::object();
    return;
  }
  try {
    object_ = nlohmann::json::parse(args_json);
  } catch (const nlohmann::json::exception& error) {
    parse_failure_ = error.what();
    return;
  }
  if (object_.is_null()) {
    object_ = nlohmann::json::object();
  } else if (!object_.is_object()) {
    parse_failure_ = invalid_type(object_, "a map of named arguments");
  }
}

std::unexpected<std::string> Args::invalid(std::string_view key, std::string_view reason) const {
  return fail(fmt::format("invalid args `{}` for command `{}`: {}", key, command_, reason));
}

Result<const nlohmann::json*> Args::find(std::string_view key) const {
  if (parse_failure_) return invalid(key, *parse_failure_);
  const auto it = object_.find(key);
  if (it == object_.end())
    return invalid(key, fmt::format("command {} missing required key {}", command_, key));
  return &*it;
}

Result<std::string> Args::string(std::string_view key) const {
  auto value = find(key);
  if (!value) return fail(std::move(value.error()));
  if (!(*value)->is_string()) return invalid(key, invalid_type(**value, "a string"));
  return (*value)->get<std::string>();
}

Result<bool> Args::boolean(std::string_view key) const {
  auto value = find(key);
  if (!value) return fail(std::move(value.error()));
  if (!(*value)->is_boolean()) return invalid(key, invalid_type(**value, "a boolean"));
  return (*value)->get<bool>();
}

Result<std::int64_t> Args::integer(std::string_view key) const {
  auto value = find(key);
  if (!value) return fail(std::move(value.error()));
  auto number = as_i64(**value);
  if (!number) return invalid(key, number.error());
  return *number;
}

Result<std::vector<std::int64_t>> Args::integers(std::string_view key) const {
  auto value = find(key);
  if (!value) return fail(std::move(value.error()));
  if (!(*value)->is_array()) return invalid(key, invalid_type(**value, "a sequence"));
  std::vector<std::int64_t> numbers;
  numbers.reserve((*value)->size());
  for (const auto& item : **value) {
    auto number = as_i64(item);
    if (!number) return invalid(key, number.error());
    numbers.push_back(*number);
  }
  return numbers;
}

Result<protocol::ClipboardFilter> Args::filter(std::string_view key) const {
  auto value = find(key);
  if (!value) return fail(std::move(value.error()));
  if (!(*value)->is_string()) return invalid(key, invalid_type(**value, "a filter name"));
  const auto& name = (*value)->get_ref<const std::string&>();
  if (auto filter = protocol::parse_filter(name)) return *filter;
  return invalid(
      key,
      fmt::format("unknown variant {}, expected one of `all`, `pinned`, `text`, `images`, `files`",
                  nlohmann::json(shown_text(name)).dump()));
}

}  // namespace bw::app
