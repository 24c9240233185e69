// Reading and writing settings.json. The reader is strict so that a file another tool mangled
// never half-applies: anything doubtful falls back to the default shortcut.
#include "bw/app/settings.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <nlohmann/json.hpp>
#include <optional>

#include "bw/infra/json_file.hpp"
#include "bw/infra/storage_root.hpp"

namespace bw::app {

Settings parse_settings(std::string_view text) {
  // The parser would skip a leading byte-order mark; the file format allows only JSON white
  // space before the object.
  const auto start = text.find_first_not_of(" \t\r\n");
  if (start == std::string_view::npos || text[start] != '{') return {};
  int shortcut_keys = 0;
  // The callback sees every top-level key before its value: it counts "shortcut" so that a
  // repeated key is caught (a plain parse would keep the last one), and drops every other member
  // unread so unknown keys cost nothing.
  const nlohmann::json::parser_callback_t on_event =
      [&shortcut_keys](int depth, nlohmann::json::parse_event_t event, nlohmann::json& parsed) {
        if (event == nlohmann::json::parse_event_t::key && depth == 1) {
          if (parsed.get_ref<const std::string&>() != "shortcut") return false;
          ++shortcut_keys;
        }
        return true;
      };
  nlohmann::json document;
  try {
    // The parser rejects ill-formed UTF-8 and anything after the value but white space.
    document = nlohmann::json::parse(text.begin(), text.end(), on_event);
  } catch (const nlohmann::json::exception&) {
    return {};
  }
  if (!document.is_object() || shortcut_keys > 1) return {};
  const auto it = document.find("shortcut");
  if (it == document.end()) return {};
  if (!it->is_string()) return {};
  return Settings{it->get<std::string>()};
}

namespace {

// R/Clipboard/settings.json.
std::filesystem::path settings_path() {
  return infra::app_dir("Clipboard") / "settings.json";
}

// The whole file, or nothing when it cannot be read (missing, a folder, no permission). Plain
// system calls: a stream would throw on a folder.
std::optional<std::string> read_whole_file(const std::filesystem::path& path) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY);
  if (fd < 0) return std::nullopt;
  std::string text;
  std::array<char, 4096> chunk{};
  for (;;) {
    const ssize_t got = ::read(fd, chunk.data(), chunk.size());
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) {
      ::close(fd);
      return std::nullopt;
    }
    if (got == 0) break;
    text.append(chunk.data(), static_cast<std::size_t>(got));
  }
  ::close(fd);
  return text;
}

}  // namespace

Settings load_settings() {
  const auto text = read_whole_file(settings_path());
  if (!text) return {};
  return parse_settings(*text);
}

Status save_settings(const Settings& settings) {
  return infra::write_json_atomic(settings_path(), nlohmann::json{{"shortcut", settings.shortcut}});
}

}  // namespace bw::app
