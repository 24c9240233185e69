// What the clipboard's formats (X11 targets, Wayland MIME types) mean: which one to read for a
// capture, and how bytes on the wire become Captures and Offers become bytes. No display here, so
// it is tested without one.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "bw/daemon/clipboard_port.hpp"
#include "bw/infra/result.hpp"

namespace bw::daemon {

// The target a password manager adds to mark its copy; the value "secret" means never store it.
inline constexpr std::string_view kPasswordManagerHint = "x-kde-passwordManagerHint";

enum class CaptureFormat {
  UriList,           // text/uri-list
  GnomeCopiedFiles,  // x-special/gnome-copied-files: "copy" or "cut", then one URI a line
  Png,               // image/png
  OtherImage,        // any other image/*: converted to PNG
  Utf8Text,          // UTF8_STRING, text/plain;charset=utf-8
  Latin1Text,        // STRING
  PlainText,         // text/plain without a charset: UTF-8 when it is valid, else Latin-1
};

struct CaptureCandidate {
  std::string target;
  CaptureFormat format;
};

// The offered targets worth reading, best first: files, then pictures (PNG before other types),
// then text. A later candidate is read only when the ones before it gave nothing.
std::vector<CaptureCandidate> capture_candidates(const std::vector<std::string>& offered);

// True when the hint's value marks the copy as secret.
bool is_secret_hint(std::string_view value);

// Local absolute paths named by file:// URIs (percent-decoded; other hosts and schemes skipped).
std::vector<std::string> paths_from_uri_list(std::string_view data);
std::vector<std::string> paths_from_gnome_copied_files(std::string_view data);

// Turns bytes read in a text or picture format into the content to store. Text is returned as
// valid UTF-8 (invalid sequences replaced, trailing NULs dropped); an empty text, or a picture
// that cannot be read, fails with the reason. Runs on the delivery thread: pictures are decoded.
// A refused copy of 1 MiB or more trims the heap before the failure is returned.
Result<ClipContent> content_from_bytes(CaptureFormat format, std::string_view target,
                                       std::string bytes);

// Text repair and the legacy encodings.
std::string utf8_from_lossy(std::string_view bytes);
std::string utf8_from_latin1(std::string_view bytes);
std::string latin1_from_utf8(std::string_view text);  // characters outside Latin-1 become '?'

// What a files offer answers in its targets.
std::string uri_list_from_paths(const std::vector<std::string>& paths);  // CRLF after each URI
std::string gnome_copied_files_from_paths(const std::vector<std::string>& paths);
std::string text_from_paths(const std::vector<std::string>& paths);  // one path a line

}  // namespace bw::daemon
