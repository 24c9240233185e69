// Accelerator text as the shortcut parser expects it: lower case, trimmed pieces, one name per
// modifier.
#include "bw/infra/accelerator.hpp"

namespace bw::infra {
namespace {

bool is_blank(char c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v';
}

}  // namespace

std::vector<std::string_view> accelerator_pieces(std::string_view text) {
  std::vector<std::string_view> pieces;
  while (true) {
    const std::size_t plus = text.find('+');
    pieces.push_back(text.substr(0, plus));
    if (plus == std::string_view::npos) return pieces;
    text.remove_prefix(plus + 1);
  }
}

std::string accelerator_token(std::string_view piece) {
  while (!piece.empty() && is_blank(piece.front())) piece.remove_prefix(1);
  while (!piece.empty() && is_blank(piece.back())) piece.remove_suffix(1);
  // Key names are ASCII; other characters pass through and the parser rejects them.
  std::string token(piece);
  for (char& c : token) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return token;
}

std::string normalize_accelerator(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  bool first = true;
  for (const std::string_view piece : accelerator_pieces(text)) {
    if (!first) out.push_back('+');
    first = false;
    const std::string token = accelerator_token(piece);
    const auto modifier = modifier_named(token);
    out.append(modifier ? modifier->normalized : std::string_view(token));
  }
  return out;
}

}  // namespace bw::infra
