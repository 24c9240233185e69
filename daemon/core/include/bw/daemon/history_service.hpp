// What the daemon does with the clipboard: captures go into the store, history requests are
// answered, and entries the user picks go back onto the clipboard.
#pragma once

#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "bw/daemon/change_feed.hpp"
#include "bw/daemon/clipboard_port.hpp"
#include "bw/daemon/entry.hpp"
#include "bw/daemon/recording_gate.hpp"
#include "bw/daemon/store.hpp"
#include "bw/daemon/thumbnailer.hpp"
#include "bw/protocol/messages.hpp"

namespace bw::daemon {

// "copy_many" takes at most this many different entries; repeated ids count once.
inline constexpr std::size_t kMaxCopyEntries = 10'000;

// The text of an id that names no entry.
std::string no_entry_text(std::int64_t id);

// An entry as the wire carries it; list answers pass entries already cut by the store.
protocol::ClipboardEntry to_wire(StoredEntry entry);

// Sizes and folder flags of the copied paths, read from the file system now. A path that cannot
// be read is kept with size 0.
std::vector<FileItem> read_file_facts(const std::vector<std::string>& paths);

// What copy_many puts on the clipboard for the given entries, in the given order: of several
// pictures only the first.
Result<Offer> combined_offer(const std::vector<StoredEntry>& entries);

// How the service treats a copy its program takes back soon after making it.
struct ClearRules {
  // A text entry cleared by its program this many seconds after its capture or sooner is
  // forgotten; 0: never.
  std::int64_t forget_cleared_after_s = 120;
  // The port cannot tell a clear from an exit: an emptied clipboard whose newest entry was
  // captured within forget_cleared_after_s is left empty instead of offering that entry again.
  bool empty_is_clear = false;
};

// The clipboard the daemon watches, as the status names it.
struct PortInUse {
  std::string name = "none";  // "x11", "wayland", "test" or "none"
  std::string display;        // the port's display (":0", "wayland-1"); empty when unknown
};

class HistoryService {
 public:
  using Clock = std::function<std::int64_t()>;  // seconds since the Unix epoch

  // `port` may be null when the daemon runs without a clipboard (no display); copy then fails
  // with a readable text. Nothing is owned; all must outlive the service.
  HistoryService(Store& store, ChangeFeed& feed, Thumbnailer& thumbnailer, ClipboardPort* port,
                 Clock clock = {});

  // Answers one history request. Any thread.
  protocol::ClipboardHistoryResponse handle(const protocol::ClipboardHistoryRequest& request);

  // The port's callbacks. Port's thread (any thread in tests).
  void on_capture(Capture capture);
  void on_owner_gone();
  void on_owner_cleared(const std::optional<std::string>& program);

  // Before the port starts.
  void set_clear_rules(ClearRules rules) noexcept { rules_ = rules; }

  // Removes the unpinned entries older than `days` days and logs how many went. A clock that
  // moved back since the last run removes nothing. One thread (at start, then on a timer).
  void expire(std::int64_t days);

  // Sets the port once it has started (or null when it could not). Before serving.
  void set_port(ClipboardPort* port, PortInUse in_use = {}) {
    port_ = port;
    port_in_use_ = port ? std::move(in_use) : PortInUse{};
  }
  // The user's pause: while it holds, copies are neither stored nor offered again. None records
  // always. Before serving.
  void set_gate(RecordingGate* gate) noexcept { gate_ = gate; }

  // The recording control, each answered with the state after it (response::Status), or an
  // error when there is no gate or the pause cannot be kept. Any thread.
  protocol::Response pause(std::optional<std::uint32_t> seconds);
  protocol::Response resume();
  protocol::Response status();

  // Puts entry `id` on the clipboard as a copy does, then has the port type the paste key into
  // the focused window: response::Ack once the key went out, or response::Error saying why. May
  // wait about a second for the user's modifiers to be let go. Any thread but the port's.
  protocol::Response paste(std::int64_t id);

 private:
  protocol::ClipboardHistoryResponse list(const protocol::history::List& request);
  protocol::ClipboardHistoryResponse copy(const std::vector<std::int64_t>& ids);
  std::int64_t now() const;
  // The entry the last capture made or moved up, when it is still the newest and was captured
  // within forget_cleared_after_s.
  std::optional<StoredEntry> recent_capture();
  // Remembers the entries whose content our offer put on the clipboard (none: another program's
  // copy is there now).
  void set_offered(std::vector<std::int64_t> ids);
  // Withdraws our offer when an entry it came from has left the history: what was removed must
  // not stay pasteable.
  void withdraw_if_gone();
  // Removes the selection recorded last when `entry`, a selection, grew out of it.
  void drop_grown_selection(const NewEntry& entry);
  bool recording() { return gate_ == nullptr || gate_->recording(); }
  protocol::Response status_of(const Result<RecordingState>& state);

  Store& store_;
  ChangeFeed& feed_;
  Thumbnailer& thumbnailer_;
  std::int64_t last_expiry_ = 0;  // the clock at the last expiry run
  ClipboardPort* port_;
  Clock clock_;
  ClearRules rules_;
  // Guards the two below, touched by the port's thread and the server's.
  std::mutex capture_mutex_;
  // The entry of the last capture and when it was made; reset when the user copies an entry.
  std::optional<std::pair<std::int64_t, std::int64_t>> last_capture_;
  std::vector<std::int64_t> offered_;
  std::optional<std::int64_t> last_selection_;  // the entry of the last primary selection
  PortInUse port_in_use_;
  RecordingGate* gate_ = nullptr;
};

}  // namespace bw::daemon
