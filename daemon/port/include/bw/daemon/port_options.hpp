// What every clipboard port is told by the daemon. A port with settings of its own keeps this
// struct as a member of its own options.
#pragma once

#include <chrono>
#include <cstddef>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace bw::daemon {

// Where a port's notes go: level "info", "warn" or "error", then the message. Called from the
// port's threads; must not block. Empty: the notes are dropped.
using PortNote = std::function<void(std::string_view level, std::string_view message)>;

// The keys that make a program paste the clipboard.
enum class PasteKeys { CtrlV, CtrlShiftV, ShiftInsert };

// The keys named as the settings name them ("ctrl+v", "ctrl+shift+v", "shift+insert"), or
// nothing for another text.
inline std::optional<PasteKeys> parse_paste_keys(std::string_view name) {
  if (name == "ctrl+v") return PasteKeys::CtrlV;
  if (name == "ctrl+shift+v") return PasteKeys::CtrlShiftV;
  if (name == "shift+insert") return PasteKeys::ShiftInsert;
  return std::nullopt;
}

struct PortOptions {
  // The display to open; empty means the session's own ($DISPLAY, $WAYLAND_DISPLAY).
  std::string display_name;
  // How long a copying program may leave us waiting for the next part of its copy (an answer, a
  // chunk, bytes in its pipe) before the copy is given up and the next one is read.
  std::chrono::milliseconds answer_timeout{1500};
  // The longest a whole copy may take: copies made after a slow one wait for it to be handed on
  // in order, and a program that trickles its copy must not hold them for long. Each copy given
  // up is noted once with the reason.
  std::chrono::milliseconds transfer_timeout{60'000};
  // How long a program pasting from us may leave our answer (or a chunk of it) unread before the
  // paste is dropped.
  std::chrono::milliseconds send_timeout{10'000};
  // How long offer() waits for the port's thread to take the clipboard. An offer not yet taken by
  // then is withdrawn: a failed offer never takes the clipboard later.
  std::chrono::milliseconds offer_timeout{5000};
  // When the display server goes away (the session ended, the server crashed) the port tries its
  // display again, first after a quarter second, then waiting twice as long each time up to this.
  std::chrono::milliseconds reconnect_max_delay{5000};
  // Copies larger than this are not captured (they are read and dropped, never held whole).
  std::size_t max_capture_bytes = std::size_t{256} << 20;
  // Programs whose copies are never handed on, matched exactly against every name the copying
  // program goes by (ports that cannot name it say so once).
  std::vector<std::string> ignore_programs;
  // Also records the primary selection (what is selected, with no copy made), as captures marked
  // primary; the port never takes it. Ports that cannot watch it say so once.
  bool watch_primary = false;
  // The paste keys of programs, by the name or class their windows give (WM_CLASS on X11),
  // matched without regard to case; they come before the port's own list of terminals.
  std::map<std::string, PasteKeys> paste_keys;
  PortNote log;
};

}  // namespace bw::daemon
