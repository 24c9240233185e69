// History requests and captures. Every change of the history is published once with its reason.
#include "bw/daemon/history_service.hpp"

#include <fmt/format.h>
#include <glib.h>

#include <algorithm>
#include <chrono>
#include <system_error>
#include <type_traits>
#include <unordered_set>

#include "bw/infra/glib_owners.hpp"
#include "bw/infra/log.hpp"
#include "bw/infra/overloaded.hpp"

namespace bw::daemon {
namespace fs = std::filesystem;
namespace history = protocol::history;
using bw::infra::Overloaded;

namespace {

ListFilter to_filter(protocol::ClipboardFilter f) {
  switch (f) {
    case protocol::ClipboardFilter::All:
      return ListFilter::all;
    case protocol::ClipboardFilter::Pinned:
      return ListFilter::pinned;
    case protocol::ClipboardFilter::Text:
      return ListFilter::text;
    case protocol::ClipboardFilter::Images:
      return ListFilter::images;
    case protocol::ClipboardFilter::Files:
      return ListFilter::files;
  }
  return ListFilter::all;
}

history::Error error(std::string text) {
  return history::Error{std::move(text)};
}

// Moves the text through when it is valid: a copied text may be 100 MB.
std::string valid_utf8(std::string text) {
  if (g_utf8_validate(text.data(), static_cast<gssize>(text.size()), nullptr)) return text;
  const infra::GCharPtr fixed(g_utf8_make_valid(text.data(), static_cast<gssize>(text.size())));
  return fixed.get();
}

Offer offer_of(const StoredEntry& e) {
  switch (e.kind) {
    case EntryKind::Text:
      return OfferText{e.text.value_or("")};
    case EntryKind::Image:
      return OfferImage{e.image_path.value_or("")};
    case EntryKind::Files: {
      OfferFiles files;
      for (const auto& f : e.files) files.paths.push_back(f.path);
      return files;
    }
  }
  return OfferText{};
}

}  // namespace

std::string no_entry_text(std::int64_t id) {
  return fmt::format("no entry with id {}", id);
}

protocol::ClipboardEntry to_wire(StoredEntry e) {
  protocol::ClipboardEntry out;
  out.id = e.id;
  out.created_at = e.created_at;
  out.pinned = e.pinned;
  out.seq = e.seq;
  out.source_app = std::move(e.source_app);
  out.kind = e.kind;
  switch (e.kind) {
    case EntryKind::Text:
      out.text = std::move(e.text);
      break;
    case EntryKind::Image:
      out.image_path = std::move(e.image_path);
      out.width = e.width;
      out.height = e.height;
      break;
    case EntryKind::Files: {
      std::vector<std::string> paths;
      std::vector<std::int64_t> sizes;
      std::vector<bool> dirs;
      for (auto& f : e.files) {
        paths.push_back(std::move(f.path));
        sizes.push_back(f.size);
        dirs.push_back(f.is_dir);
      }
      // A list answer carries only the first files of a long list: the count tells the rest.
      if (e.file_count && *e.file_count != static_cast<std::int64_t>(paths.size())) {
        out.file_count = e.file_count;
      }
      out.file_paths = std::move(paths);
      out.file_sizes = std::move(sizes);
      out.file_is_dir = std::move(dirs);
      break;
    }
  }
  return out;
}

std::vector<FileItem> read_file_facts(const std::vector<std::string>& paths) {
  std::vector<FileItem> out;
  out.reserve(paths.size());
  for (const auto& p : paths) {
    FileItem item{p, 0, false};
    std::error_code ec;
    const auto st = fs::status(p, ec);
    if (!ec) {
      item.is_dir = fs::is_directory(st);
      if (fs::is_regular_file(st)) {
        const auto size = fs::file_size(p, ec);
        if (!ec) item.size = static_cast<std::int64_t>(size);
      }
    }
    out.push_back(std::move(item));
  }
  return out;
}

Result<Offer> combined_offer(const std::vector<StoredEntry>& entries) {
  if (entries.empty()) return fail("nothing to copy");
  if (entries.size() == 1) return offer_of(entries.front());
  bool all_files = true, all_images = true;
  for (const auto& e : entries) {
    all_files = all_files && e.kind == EntryKind::Files;
    all_images = all_images && e.kind == EntryKind::Image;
  }
  if (all_files) {
    // One file list, each path once, in the order given.
    OfferFiles files;
    std::unordered_set<std::string_view> seen;
    for (const auto& e : entries) {
      for (const auto& f : e.files) {
        if (seen.insert(f.path).second) files.paths.push_back(f.path);
      }
    }
    return files;
  }
  // The clipboard holds one picture: several pictures alone give the first one.
  if (all_images) return offer_of(entries.front());
  // Otherwise text: each text entry's text and each file path on its own line; with it the
  // first picture, if any, which a program that takes pictures pastes instead.
  std::string text;
  const StoredEntry* picture = nullptr;
  bool first = true;
  auto add_line = [&](const std::string& line) {
    if (!first) text += '\n';
    text += line;
    first = false;
  };
  for (const auto& e : entries) {
    if (e.kind == EntryKind::Text) add_line(e.text.value_or(""));
    if (e.kind == EntryKind::Files) {
      for (const auto& f : e.files) add_line(f.path);
    }
    if (e.kind == EntryKind::Image && !picture) picture = &e;
  }
  if (picture) return OfferTextAndImage{std::move(text), picture->image_path.value_or("")};
  return OfferText{std::move(text)};
}

HistoryService::HistoryService(Store& store, ChangeFeed& feed, Thumbnailer& thumbnailer,
                               ClipboardPort* port, Clock clock)
    : store_(store),
      feed_(feed),
      thumbnailer_(thumbnailer),
      port_(port),
      clock_(std::move(clock)) {}

std::int64_t HistoryService::now() const {
  if (clock_) return clock_();
  return std::chrono::duration_cast<std::chrono::seconds>(
             std::chrono::system_clock::now().time_since_epoch())
      .count();
}

protocol::ClipboardHistoryResponse HistoryService::handle(
    const protocol::ClipboardHistoryRequest& request) {
  return std::visit(
      Overloaded{
          [&](const history::List& r) -> protocol::ClipboardHistoryResponse { return list(r); },
          [&](const history::Copy& r) -> protocol::ClipboardHistoryResponse {
            return copy({r.id});
          },
          [&](const history::CopyMany& r) -> protocol::ClipboardHistoryResponse {
            return copy(r.ids);
          },
          [&](const history::Pin& r) -> protocol::ClipboardHistoryResponse {
            auto done = store_.set_pinned(r.id, r.pinned);
            if (!done) return error(done.error());
            if (!*done) return error(no_entry_text(r.id));
            feed_.publish(ChangeReason::pinned);
            return history::Ok{};
          },
          [&](const history::Remove& r) -> protocol::ClipboardHistoryResponse {
            auto done = store_.remove(r.id);
            if (!done) return error(done.error());
            if (!*done) return error(no_entry_text(r.id));
            feed_.publish(ChangeReason::removed);
            withdraw_if_gone();
            return history::Ok{};
          },
          [&](const history::Clear&) -> protocol::ClipboardHistoryResponse {
            auto done = store_.clear();
            if (!done) return error(done.error());
            feed_.publish(ChangeReason::cleared);
            withdraw_if_gone();
            return history::Ok{};
          },
          [&](const history::Get& r) -> protocol::ClipboardHistoryResponse {
            auto found = store_.get(r.id);
            if (!found) return error(found.error());
            if (!*found) return error(no_entry_text(r.id));
            return history::Entry{to_wire(std::move(**found))};
          },
      },
      request);
}

protocol::ClipboardHistoryResponse HistoryService::list(const history::List& request) {
  auto entries = store_.list({to_filter(request.filter), request.query, request.limit});
  if (!entries) return error(entries.error());
  history::Entries out;
  out.entries.reserve(entries->size());
  for (auto& e : *entries) out.entries.push_back(to_wire(std::move(e)));
  return out;
}

protocol::ClipboardHistoryResponse HistoryService::copy(const std::vector<std::int64_t>& given) {
  // Each entry once, where it was first named: a repeated id adds nothing but work.
  std::vector<std::int64_t> ids;
  std::unordered_set<std::int64_t> named;
  for (auto id : given) {
    if (named.insert(id).second) ids.push_back(id);
    if (ids.size() > kMaxCopyEntries) {
      return error(fmt::format("too many entries to copy at once (at most {})", kMaxCopyEntries));
    }
  }
  std::vector<StoredEntry> entries;
  for (auto id : ids) {
    auto found = store_.get(id);
    if (!found) return error(found.error());
    if (!*found) return error(no_entry_text(id));
    entries.push_back(std::move(**found));
  }
  auto offer = combined_offer(entries);
  if (!offer) return error(offer.error());
  {
    // The clipboard is ours from here: a later clear is not about the last capture.
    const std::lock_guard lock(capture_mutex_);
    last_capture_.reset();
  }
  if (!port_) return error("the clipboard is not available: the daemon has no display");
  if (auto s = port_->offer(std::move(*offer)); !s) return error(s.error());
  set_offered(std::move(ids));
  // The entries whose content is on the clipboard move to the top, the first one given on top:
  // the clipboard holds one picture, so a picture after the first stays where it is.
  const auto when = now();
  const auto first_picture = std::find_if(entries.begin(), entries.end(),
                                          [](const auto& e) { return e.kind == EntryKind::Image; });
  for (auto it = entries.rbegin(); it != entries.rend(); ++it) {
    if (it->kind == EntryKind::Image && &*it != &*first_picture) continue;
    if (auto done = store_.touch(it->id, when); !done) return error(done.error());
  }
  feed_.publish(ChangeReason::copied);
  return history::Ok{};
}

protocol::Response HistoryService::paste(std::int64_t id) {
  auto copied = copy({id});
  if (auto* failed = std::get_if<history::Error>(&copied)) {
    return protocol::response::Error{std::move(failed->message)};
  }
  // copy() has failed already when there is no port.
  if (auto typed = port_->paste_keys(); !typed) return protocol::response::Error{typed.error()};
  return protocol::response::Ack{};
}

protocol::Response HistoryService::status_of(const Result<RecordingState>& state) {
  if (!state) return protocol::response::Error{state.error()};
  auto entries = store_.count();
  if (!entries) return protocol::response::Error{entries.error()};
  protocol::response::Status out;
  out.recording = state->recording;
  out.paused_until = state->paused_until;
  out.port = port_in_use_.name;
  out.display = port_in_use_.display;
  out.entries = *entries;
  return out;
}

protocol::Response HistoryService::pause(std::optional<std::uint32_t> seconds) {
  if (!gate_) return protocol::response::Error{"this daemon cannot pause"};
  return status_of(gate_->pause(seconds));
}

protocol::Response HistoryService::resume() {
  if (!gate_) return protocol::response::Error{"this daemon cannot pause"};
  return status_of(gate_->resume());
}

protocol::Response HistoryService::status() {
  return status_of(gate_ ? gate_->state() : RecordingState{});
}

void HistoryService::set_offered(std::vector<std::int64_t> ids) {
  const std::lock_guard lock(capture_mutex_);
  offered_ = std::move(ids);
}

void HistoryService::withdraw_if_gone() {
  std::vector<std::int64_t> offered;
  {
    const std::lock_guard lock(capture_mutex_);
    offered = offered_;
  }
  const bool gone = std::any_of(offered.begin(), offered.end(), [&](std::int64_t id) {
    auto found = store_.get(id);
    return found && !*found;
  });
  if (!gone || !port_) return;
  set_offered({});
  if (auto s = port_->withdraw(); !s) {
    infra::log_error(
        "rs", fmt::format("cannot withdraw a removed entry from the clipboard: {}", s.error()));
  }
}

// A selection that grows (a drag, a shift-click, a word then its line) is read each time it
// settles: the step before, a prefix of this one from the same program, makes way for it.
void HistoryService::drop_grown_selection(const NewEntry& entry) {
  std::optional<std::int64_t> previous;
  {
    const std::lock_guard lock(capture_mutex_);
    previous = last_selection_;
  }
  if (!previous || entry.kind != EntryKind::Text) return;
  auto found = store_.get(*previous);
  if (!found || !*found) return;
  const StoredEntry& before = **found;
  if (!before.primary || before.pinned || before.source_app != entry.source_app || !before.text ||
      before.text->size() >= entry.text.size() || !entry.text.starts_with(*before.text)) {
    return;
  }
  if (auto done = store_.remove(before.id); !done) {
    infra::log_error("rs", fmt::format("cannot replace a grown selection: {}", done.error()));
  }
}

void HistoryService::on_capture(Capture capture) {
  // Another program's copy holds the clipboard now, not ours; a selection leaves it as it was.
  if (!capture.primary) set_offered({});
  // A paused history lets the copy pass: the clipboard keeps it, the history never sees it.
  if (!recording()) return;
  NewEntry entry;
  entry.primary = capture.primary;
  entry.source_app = std::move(capture.source_app);
  const bool usable = std::visit(Overloaded{
                                     [&](ClipText& t) {
                                       entry.kind = EntryKind::Text;
                                       entry.text = valid_utf8(std::move(t.text));
                                       return !entry.text.empty();
                                     },
                                     [&](ClipImage& i) {
                                       entry.kind = EntryKind::Image;
                                       entry.png = i.png;
                                       return !i.png.empty();
                                     },
                                     [&](ClipFiles& f) {
                                       entry.kind = EntryKind::Files;
                                       entry.files = read_file_facts(f.paths);
                                       return !entry.files.empty();
                                     },
                                 },
                                 capture.content);
  if (!usable) return;
  if (entry.primary) drop_grown_selection(entry);
  const auto when = now();
  auto added = store_.add(entry, when);
  if (!added) {
    infra::log_error("rs", fmt::format("cannot store a copy: {}", added.error()));
    return;
  }
  {
    const std::lock_guard lock(capture_mutex_);
    if (entry.primary) {
      last_selection_ = added->id;
    } else {
      last_capture_.emplace(added->id, when);
    }
  }
  if (added->new_picture) thumbnailer_.enqueue(*added->new_picture);
  feed_.publish(ChangeReason::captured);
  if (added->pruned) feed_.publish(ChangeReason::pruned);
  // After the announcement, so the merge never delays it.
  if (auto s = store_.compact_search_index(64); !s) {
    infra::log_error("rs", fmt::format("cannot merge the search index: {}", s.error()));
  }
}

std::optional<StoredEntry> HistoryService::recent_capture() {
  std::optional<std::pair<std::int64_t, std::int64_t>> last;
  {
    const std::lock_guard lock(capture_mutex_);
    last = last_capture_;
  }
  if (!last || rules_.forget_cleared_after_s <= 0) return std::nullopt;
  // A clock that moved back makes no entry recent.
  const auto age = now() - last->second;
  if (age < 0 || age > rules_.forget_cleared_after_s) return std::nullopt;
  auto newest = store_.newest();
  if (!newest || !*newest || (*newest)->id != last->first) return std::nullopt;
  return std::move(**newest);
}

void HistoryService::on_owner_cleared(const std::optional<std::string>& program) {
  auto entry = recent_capture();
  {
    const std::lock_guard lock(capture_mutex_);
    last_capture_.reset();
    offered_.clear();
  }
  if (!entry || entry->kind != EntryKind::Text || entry->pinned) return;
  auto done = store_.remove(entry->id);
  if (!done) {
    infra::log_error("rs", fmt::format("cannot forget a cleared copy: {}", done.error()));
    return;
  }
  if (!*done) return;
  infra::log_info("rs", fmt::format("{} cleared the clipboard soon after copying a text: the text "
                                    "was forgotten",
                                    program.value_or("a program")));
  feed_.publish(ChangeReason::removed);
}

void HistoryService::on_owner_gone() {
  set_offered({});
  if (!port_ || !recording()) return;
  if (rules_.empty_is_clear) {
    if (auto recent = recent_capture()) {
      infra::log_info("rs",
                      "the clipboard was emptied soon after a copy: taken for a clear, so "
                      "the newest entry is not offered again");
      return;
    }
  }
  auto newest = store_.newest();
  if (!newest) {
    infra::log_error("rs", fmt::format("cannot read the newest entry: {}", newest.error()));
    return;
  }
  if (!*newest) return;
  if (auto s = port_->offer(offer_of(**newest)); !s) {
    infra::log_error("rs",
                     fmt::format("cannot keep the last copy on the clipboard: {}", s.error()));
    return;
  }
  set_offered({(*newest)->id});
}

void HistoryService::expire(std::int64_t days) {
  const auto when = now();
  if (when < last_expiry_) {
    infra::log_info("rs", "the clock moved back since the last expiry run; nothing expires now");
    return;
  }
  last_expiry_ = when;
  auto gone = store_.expire(when, days * 86400);
  if (!gone) {
    infra::log_error("rs", fmt::format("cannot expire old entries: {}", gone.error()));
    return;
  }
  infra::log_info("rs", fmt::format("{} {} older than {} days expired", *gone,
                                    *gone == 1 ? "entry" : "entries", days));
  if (*gone > 0) {
    feed_.publish(ChangeReason::removed);
    withdraw_if_gone();
  }
}

}  // namespace bw::daemon
