// Accelerator text as the shortcut parser expects it: lower case, trimmed pieces, one name per
// modifier.
#include <array>
#include <string>
#include <utility>

#include "bw/infra/path.hpp"

namespace bw::infra {
namespace {

constexpr std::array<std::pair<std::string_view, std::string_view>, 8> kSynonyms{{
    {"opt", "alt"},
    {"option", "alt"},
    {"cmd", "super"},
    {"win", "super"},
    {"meta", "super"},
    {"command", "super"},
    {"windows", "super"},
    {"control", "ctrl"},
}};

bool is_blank(char c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v';
}

std::string_view trim(std::string_view piece) {
  while (!piece.empty() && is_blank(piece.front())) piece.remove_prefix(1);
  while (!piece.empty() && is_blank(piece.back())) piece.remove_suffix(1);
  return piece;
}

}  // namespace

std::string normalize_accelerator(std::string_view text) {
  // Key names are ASCII; other characters pass through and the parser rejects them.
  std::string lower(text);
  for (char& c : lower) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  std::string out;
  out.reserve(lower.size());
  std::string_view rest = lower;
  while (true) {
    std::size_t plus = rest.find('+');
    std::string_view piece = trim(rest.substr(0, plus));
    for (const auto& [from, to] : kSynonyms) {
      if (piece == from) {
        piece = to;
        break;
      }
    }
    out.append(piece);
    if (plus == std::string_view::npos) break;
    out.push_back('+');
    rest.remove_prefix(plus + 1);
  }
  return out;
}

}  // namespace bw::infra
