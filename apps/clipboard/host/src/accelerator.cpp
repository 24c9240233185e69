// Accelerator texts to X key symbols and modifier bits, by the names the shared table gives.
#include <X11/Xlib.h>
// Xlib names a type "Status"; ours is bw::Status.
#undef Status

#include <string>

#include "bw/host/global_shortcut.hpp"
#include "bw/infra/accelerator.hpp"

namespace bw::host {
namespace {

std::uint32_t bit_of(infra::ModifierKey key) {
  switch (key) {
    case infra::ModifierKey::Shift:
      return kShift;
    case infra::ModifierKey::Control:
      return kControl;
    case infra::ModifierKey::Alt:
      return kAlt;
    case infra::ModifierKey::Super:
      return kSuper;
  }
  return 0;
}

// The names are standard key symbol names, found in Xlib's built-in table without a display.
unsigned long keysym_of(std::string_view token) {
  const auto name = infra::key_symbol_named(token);
  if (!name) return NoSymbol;
  return XStringToKeysym(std::string(*name).c_str());
}

}  // namespace

bw::Result<Accelerator> parse_accelerator(std::string_view text) {
  Accelerator accelerator;
  bool have_key = false;
  for (const std::string_view raw : infra::accelerator_pieces(text)) {
    const std::string token = infra::accelerator_token(raw);
    if (token.empty()) {
      return bw::fail("empty key name in '" + std::string(text) + "'");
    }
    if (have_key) {
      return bw::fail("'" + std::string(text) + "' goes on after its key");
    }
    if (const auto modifier = infra::modifier_named(token)) {
      accelerator.modifiers |= bit_of(modifier->key);
    } else if (const auto keysym = keysym_of(token); keysym != NoSymbol) {
      accelerator.keysym = keysym;
      have_key = true;
    } else {
      return bw::fail("unknown key name '" + std::string(raw) + "'");
    }
  }
  if (!have_key) return bw::fail("'" + std::string(text) + "' names no key");
  return accelerator;
}

}  // namespace bw::host
