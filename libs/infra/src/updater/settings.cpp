// Reads and checks R/updater.json.
#include "updater/settings.hpp"

#include <fmt/format.h>
#include <sys/stat.h>

#include <cerrno>
#include <cstring>
#include <fstream>
#include <nlohmann/json.hpp>
#include <sstream>

#include "bw/infra/storage_root.hpp"

namespace bw::infra::updater {
namespace {

bool is_https(const std::string& address) {
  return address.size() > 8 && address.compare(0, 8, "https://") == 0;
}

bw::Result<std::string> text_member(const nlohmann::json& doc, const char* name,
                                    const std::filesystem::path& path) {
  auto it = doc.find(name);
  if (it == doc.end())
    return bw::fail(fmt::format("{} lacks the member \"{}\"", path.string(), name));
  if (!it->is_string() || it->get_ref<const std::string&>().empty()) {
    return bw::fail(fmt::format("{}: \"{}\" must be a non-empty text", path.string(), name));
  }
  return it->get<std::string>();
}

// Test-only: lowered limits, given in milliseconds (seconds for the fresh-install and refusal
// rules, bytes for the archive).
bw::Status read_test_limits(const nlohmann::json& doc, Limits& limits,
                            const std::filesystem::path& path) {
  auto it = doc.find("test_only_limits");
  if (it == doc.end()) return {};
  if (!it->is_object())
    return bw::fail(fmt::format("{}: \"test_only_limits\" must be an object", path.string()));
  auto read = [&](const char* name, auto& field) -> bw::Status {
    auto member = it->find(name);
    if (member == it->end()) return {};
    if (!member->is_number_unsigned()) {
      return bw::fail(
          fmt::format("{}: \"test_only_limits.{}\" must be a whole number", path.string(), name));
    }
    field = std::remove_reference_t<decltype(field)>(member->template get<std::int64_t>());
    return {};
  };
  if (auto s = read("version_total_ms", limits.version_total); !s) return s;
  if (auto s = read("download_connect_ms", limits.download_connect); !s) return s;
  if (auto s = read("download_total_ms", limits.download_total); !s) return s;
  if (auto s = read("fresh_install_s", limits.fresh_install); !s) return s;
  if (auto s = read("refused_retry_s", limits.refused_retry); !s) return s;
  return read("archive_max_bytes", limits.archive_body_max);
}

}  // namespace

std::filesystem::path settings_path() {
  return storage_root() / "updater.json";
}

std::optional<bw::Result<Settings>> load_settings() {
  const auto path = settings_path();
  struct stat info {};
  // One stat decides the common case: no file, no update, nothing else done.
  if (::stat(path.c_str(), &info) != 0) {
    if (errno == ENOENT || errno == ENOTDIR) return std::nullopt;
    return bw::fail(fmt::format("cannot read {}: {}", path.string(), std::strerror(errno)));
  }
  // The file holds the service's access code: it must be the owner's alone.
  if ((info.st_mode & (S_IRWXG | S_IRWXO)) != 0) {
    return bw::fail(fmt::format(
        "{} may be read by group or others; allow its owner only (chmod 600)", path.string()));
  }
  std::ifstream in(path, std::ios::binary);
  if (!in) return bw::fail(fmt::format("cannot read {}: {}", path.string(), std::strerror(errno)));
  std::ostringstream text;
  text << in.rdbuf();
  nlohmann::json doc = nlohmann::json::parse(text.str(), nullptr, false);
  if (doc.is_discarded()) return bw::fail(fmt::format("{} is not valid JSON", path.string()));
  if (!doc.is_object()) return bw::fail(fmt::format("{} must hold a JSON object", path.string()));

  Settings settings;
  for (auto [name, field] : {std::pair{"version_api_base", &settings.version_api_base},
                             std::pair{"version_api_code", &settings.version_api_code},
                             std::pair{"downloads_base_url", &settings.downloads_base_url},
                             std::pair{"public_key", &settings.public_key}}) {
    auto value = text_member(doc, name, path);
    if (!value) return bw::fail(value.error());
    *field = std::move(*value);
  }
  // Updates run downloaded code: plain http would let anyone on the way replace it.
  for (auto [name, field] : {std::pair{"version_api_base", &settings.version_api_base},
                             std::pair{"downloads_base_url", &settings.downloads_base_url}}) {
    if (!is_https(*field)) {
      return bw::fail(fmt::format("{}: \"{}\" must be an https address", path.string(), name));
    }
    while (field->ends_with('/')) field->pop_back();
  }
  if (doc.contains("ca_file")) {
    auto ca = text_member(doc, "ca_file", path);
    if (!ca) return bw::fail(ca.error());
    settings.ca_file = std::filesystem::path(*ca);
  }
  if (auto limits = read_test_limits(doc, settings.limits, path); !limits) {
    return bw::fail(limits.error());
  }
  return settings;
}

}  // namespace bw::infra::updater
