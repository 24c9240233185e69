// Daemon settings: R/Clipboard/daemon.json, overridden by the command line.
#include "options.hpp"

#include <fmt/format.h>

#include <charconv>
#include <fstream>
#include <nlohmann/json.hpp>
#include <string_view>

namespace bw::daemon {
namespace {

Result<std::uint64_t> positive(std::string_view name, std::string_view text) {
  std::uint64_t value = 0;
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (ec != std::errc() || end != text.data() + text.size() || value == 0) {
    return fail(fmt::format("{} needs a positive whole number, not \"{}\"", name, text));
  }
  return value;
}

}  // namespace

Status read_settings_file(const std::filesystem::path& settings, DaemonOptions& options) {
  std::ifstream in(settings);
  if (!in) return {};
  auto json = nlohmann::json::parse(in, nullptr, false);
  if (json.is_discarded() || !json.is_object()) {
    return fail(fmt::format("{} is not a JSON object; using the defaults", settings.string()));
  }
  auto number = [&](const char* key) -> std::optional<std::uint64_t> {
    auto it = json.find(key);
    if (it == json.end() || !it->is_number_unsigned() || it->get<std::uint64_t>() == 0) {
      return std::nullopt;
    }
    return it->get<std::uint64_t>();
  };
  if (auto v = number("history_limit")) options.history_limit = *v;
  if (auto v = number("list_limit"))
    options.list_limit = static_cast<std::uint32_t>(std::min<std::uint64_t>(*v, UINT32_MAX));
  if (auto v = number("idle_timeout_ms")) options.idle_timeout = std::chrono::milliseconds(*v);
  if (auto v = number("max_age_days")) options.max_age_days = std::min<std::uint64_t>(*v, 1u << 20);
  return {};
}

Status parse_serve_arguments(std::span<char*> args, DaemonOptions& options) {
  for (std::size_t i = 0; i < args.size(); ++i) {
    const std::string_view arg = args[i];
    auto value = [&]() -> Result<std::string_view> {
      if (i + 1 >= args.size()) return fail(fmt::format("{} needs a value", arg));
      return std::string_view(args[++i]);
    };
    if (arg == "--history-limit" || arg == "--list-limit" || arg == "--idle-timeout-ms") {
      auto text = value();
      if (!text) return fail(text.error());
      auto n = positive(arg, *text);
      if (!n) return fail(n.error());
      if (arg == "--history-limit") options.history_limit = *n;
      if (arg == "--list-limit")
        options.list_limit = static_cast<std::uint32_t>(std::min<std::uint64_t>(*n, UINT32_MAX));
      if (arg == "--idle-timeout-ms") options.idle_timeout = std::chrono::milliseconds(*n);
    } else if (arg == "--test-clipboard") {
      auto text = value();
      if (!text) return fail(text.error());
      options.test_clipboard = std::filesystem::path(*text);
    } else {
      return fail(fmt::format("unknown argument \"{}\"", arg));
    }
  }
  return {};
}

}  // namespace bw::daemon
