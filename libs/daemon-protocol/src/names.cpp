// Wire names of the small enumerations.
#include <array>
#include <utility>

#include "bw/protocol/messages.hpp"

namespace bw::protocol {
namespace {

constexpr std::array<std::pair<std::string_view, ClipboardFilter>, 5> kFilters{{
    {"all", ClipboardFilter::All},
    {"pinned", ClipboardFilter::Pinned},
    {"text", ClipboardFilter::Text},
    {"images", ClipboardFilter::Images},
    {"files", ClipboardFilter::Files},
}};

constexpr std::array<std::pair<std::string_view, EntryKind>, 3> kKinds{{
    {"text", EntryKind::Text},
    {"image", EntryKind::Image},
    {"files", EntryKind::Files},
}};

}  // namespace

std::string_view filter_name(ClipboardFilter filter) noexcept {
  for (const auto& [name, value] : kFilters) {
    if (value == filter) return name;
  }
  return "all";
}

std::optional<ClipboardFilter> parse_filter(std::string_view name) noexcept {
  for (const auto& [wire, value] : kFilters) {
    if (wire == name) return value;
  }
  return std::nullopt;
}

std::string_view kind_name(EntryKind kind) noexcept {
  for (const auto& [name, value] : kKinds) {
    if (value == kind) return name;
  }
  return "text";
}

std::optional<EntryKind> parse_kind(std::string_view name) noexcept {
  for (const auto& [wire, value] : kKinds) {
    if (wire == name) return value;
  }
  return std::nullopt;
}

std::string_view stream_name(StreamRequest) noexcept {
  return "clipboard";
}

}  // namespace bw::protocol
