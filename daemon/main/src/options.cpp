// Daemon settings: R/Clipboard/daemon.json, overridden by the command line.
#include "options.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <charconv>
#include <fstream>
#include <nlohmann/json.hpp>
#include <string_view>

namespace bw::daemon {
namespace {

// Takes the whole text as an unsigned decimal; a sign, trailing characters, overflow or zero all
// fail, so "30s", "-5" and "0" each give an error that names the option.
Result<std::uint64_t> positive(std::string_view name, std::string_view text) {
  std::uint64_t value = 0;
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (ec != std::errc() || end != text.data() + text.size() || value == 0) {
    return fail(fmt::format("{} needs a positive whole number, not \"{}\"", name, text));
  }
  return value;
}

}  // namespace

std::vector<std::string> read_settings_file(const std::filesystem::path& settings,
                                            DaemonOptions& options) {
  std::vector<std::string> notes;
  std::ifstream in(settings);
  // A missing or unreadable file gives no note and leaves the options as they were.
  if (!in) return notes;
  // Parsing without exceptions turns malformed JSON into a discarded value instead of throwing, so
  // a broken file becomes one note.
  auto json = nlohmann::json::parse(in, nullptr, false);
  if (json.is_discarded() || !json.is_object()) {
    notes.push_back(fmt::format("{} is not a JSON object; using the defaults", settings.string()));
    return notes;
  }
  // The fallbacks named in notes are the struct's defaults, not whatever `options` already holds.
  const DaemonOptions defaults;
  auto bad = [&](const std::string& key, const nlohmann::json& value, std::string_view needs,
                 std::string_view fallback) {
    notes.push_back(fmt::format("{}: \"{}\" needs {}, not {}; using {}", settings.string(), key,
                                needs, value.dump(), fallback));
  };
  // A whole number of at least `least`, or nothing after a note.
  auto whole = [&](const std::string& key, const nlohmann::json& value, std::uint64_t least,
                   std::uint64_t fallback) -> std::optional<std::uint64_t> {
    // A negative number or a fraction is not an unsigned number and gets a note, as does 0 when
    // `least` is 1.
    if (value.is_number_unsigned() && value.get<std::uint64_t>() >= least) {
      return value.get<std::uint64_t>();
    }
    bad(key, value, least == 0 ? "a whole number of at least 0" : "a positive whole number",
        std::to_string(fallback));
    return std::nullopt;
  };
  auto flag = [&](const std::string& key, const nlohmann::json& value,
                  bool fallback) -> std::optional<bool> {
    if (value.is_boolean()) return value.get<bool>();
    bad(key, value, "true or false", fallback ? "true" : "false");
    return std::nullopt;
  };
  // Each key is handled on its own: a bad value leaves only that option untouched, and the other
  // keys still apply.
  for (const auto& [key, value] : json.items()) {
    if (key == "history_limit") {
      if (auto v = whole(key, value, 1, defaults.history_limit)) options.history_limit = *v;
    } else if (key == "list_limit") {
      if (auto v = whole(key, value, 1, defaults.list_limit))
        options.list_limit = static_cast<std::uint32_t>(std::min<std::uint64_t>(*v, UINT32_MAX));
    } else if (key == "idle_timeout_ms") {
      const auto fallback = static_cast<std::uint64_t>(defaults.idle_timeout.count());
      if (auto v = whole(key, value, 1, fallback))
        options.idle_timeout = std::chrono::milliseconds(*v);
    } else if (key == "max_age_days") {
      if (auto v = whole(key, value, 0, defaults.max_age_days))
        options.max_age_days = std::min<std::uint64_t>(*v, 1u << 20);
    } else if (key == "forget_cleared_after_s") {
      const auto fallback = static_cast<std::uint64_t>(defaults.forget_cleared_after.count());
      if (auto v = whole(key, value, 0, fallback))
        options.forget_cleared_after = std::chrono::seconds(*v);
    } else if (key == "wayland_empty_is_clear") {
      if (auto v = flag(key, value, defaults.wayland_empty_is_clear))
        options.wayland_empty_is_clear = *v;
    } else if (key == "watch_primary") {
      if (auto v = flag(key, value, defaults.watch_primary)) options.watch_primary = *v;
    } else if (key == "ignore_programs") {
      // One empty or non-string entry rejects the whole list and keeps the one held before; an
      // empty array is accepted and clears the list.
      const bool names = value.is_array() && std::all_of(value.begin(), value.end(), [](auto& n) {
                           return n.is_string() && !n.template get<std::string>().empty();
                         });
      if (!names) {
        bad(key, value, "a list of program names", "[]");
        continue;
      }
      options.ignore_programs = value.get<std::vector<std::string>>();
    } else if (key == "paste_keys") {
      std::map<std::string, PasteKeys> table;
      // Iterating an object yields its values, so every value must parse before any is taken; one
      // bad entry keeps the previous table whole.
      const bool valid = value.is_object() && std::all_of(value.begin(), value.end(), [&](auto& v) {
                           return v.is_string() && parse_paste_keys(v.template get<std::string>());
                         });
      if (!valid) {
        bad(key, value,
            "an object of window classes and \"ctrl+v\", \"ctrl+shift+v\" or \"shift+insert\"",
            "{}");
        continue;
      }
      for (const auto& [program, keys] : value.items()) {
        // An empty window class is dropped without a note; the value is parsed again because
        // all_of kept no result.
        if (!program.empty()) table[program] = *parse_paste_keys(keys.template get<std::string>());
      }
      // The file's table replaces the previous one whole instead of merging into it.
      options.paste_keys = std::move(table);
    } else {
      notes.push_back(fmt::format("{}: unknown setting \"{}\" is ignored", settings.string(), key));
    }
  }
  return notes;
}

// Applied over options already filled from the settings file, so a flag overrides the file and a
// repeated flag's last value wins; main also runs it once on a throwaway copy to reject bad
// arguments with the usage text.
Status parse_serve_arguments(std::span<char*> args, DaemonOptions& options) {
  for (std::size_t i = 0; i < args.size(); ++i) {
    const std::string_view arg = args[i];
    // Takes the next argument as this flag's value and moves i past it; "--list-limit" as the last
    // argument fails with "--list-limit needs a value".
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
      // Positional words count as unknown arguments too.
      return fail(fmt::format("unknown argument \"{}\"", arg));
    }
  }
  return {};
}

}  // namespace bw::daemon
