// The daemon's view of the desktop clipboard: what was copied comes in, what the user picks goes
// out. Each port implements it (X11 in daemon/x11, Wayland's data-control in daemon/wayland; the
// table in daemon/main picks one); tests use a fake.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "bw/infra/result.hpp"

namespace bw::daemon {

struct ClipText {
  std::string text;  // UTF-8
};

struct ClipImage {
  std::vector<std::uint8_t> png;  // always PNG; other picture types are converted on capture
};

struct ClipFiles {
  std::vector<std::string> paths;  // absolute local paths, in the order the owner gave them
};

using ClipContent = std::variant<ClipText, ClipImage, ClipFiles>;

struct Capture {
  ClipContent content;
  std::optional<std::string> source_app;  // the owner window's program, where it names one
  bool primary = false;  // selected, not copied (the primary selection); never put back
};

// What the daemon puts back on the clipboard. An image is offered by its stored PNG file so that
// nothing is held decoded in memory; the port reads it when a paste asks for it.
struct OfferText {
  std::string text;
};
struct OfferImage {
  std::string png_path;
};
struct OfferFiles {
  std::vector<std::string> paths;
};
// Entries of several kinds copied at once: one owner offers the text in the text formats and the
// picture as PNG, and each program pastes the one it takes.
struct OfferTextAndImage {
  std::string text;
  std::string png_path;
};
using Offer = std::variant<OfferText, OfferImage, OfferFiles, OfferTextAndImage>;

struct ClipboardEvents {
  // A new copy by another program. Called on one thread of the port (the ports' delivery
  // thread), one copy at a time in the order they were made; must not block for long.
  std::function<void(Capture)> on_capture;
  // The clipboard has no owner any more (the program that copied exited): the daemon answers
  // with offer() of its newest entry so that the last copy stays pasteable. The same thread, in
  // order with the captures.
  std::function<void()> on_owner_gone;
  // The program that made the newest copy took it back while it still runs (it set the
  // clipboard to nobody, or its copy to empty text), with no other copy in between; `program` names
  // it where the port can. Nothing is offered in its place. Only ports that tell a clear from an
  // exit call it; the same thread, in order with the captures.
  std::function<void(std::optional<std::string> program)> on_owner_cleared = {};
};

class ClipboardPort {
 public:
  virtual ~ClipboardPort() = default;
  // Starts watching; events arrive until the port is destroyed. Fails with a readable text
  // (for example when there is no display).
  virtual Status start(ClipboardEvents events) = 0;
  // Takes the clipboard and serves `offer` in every common target for its kind until another
  // program takes it. Any thread. Our own ownership is never reported back as a capture.
  virtual Status offer(Offer offer) = 0;
  // Gives the clipboard up when our last offer still holds it, so that what it offered can no
  // longer be pasted (the entry behind it left the history); the clipboard is then empty, and
  // no on_owner_gone follows. Nothing happens when another program has copied since. Any
  // thread.
  virtual Status withdraw() = 0;
  // Types the paste key into the window that has the keyboard focus, on the port's own
  // connection, once the user has let go of every modifier (waited for a bounded time, so that a
  // launcher's Super+V does not become Super+Ctrl+V); which key depends on the focused program
  // (PortOptions::paste_keys). Fails with a readable text that starts with kCannotTypeText when
  // the port cannot send keys at all, or with kKeysHeldText when the modifiers stay held. Any
  // thread but the port's own.
  virtual Status paste_keys() = 0;
};

// The first words of paste_keys() failures that bwclip tells apart.
inline constexpr const char* kCannotTypeText = "nothing can type";
inline constexpr const char* kKeysHeldText = "timed out waiting for the held keys to be released";

}  // namespace bw::daemon
