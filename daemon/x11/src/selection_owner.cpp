// The owner side of the clipboard: TARGETS, TIMESTAMP, MULTIPLE and the targets of each kind.
#include "selection_owner.hpp"

#include <algorithm>
#include <array>
#include <utility>

namespace bw::daemon {

namespace {

// The formats an offer answers, by name, and the atoms interned for them.
constexpr std::array<std::pair<std::string_view, Atom Atoms::*>, 8> kFormatAtoms{{
    {"UTF8_STRING", &Atoms::utf8_string},
    {"text/plain;charset=utf-8", &Atoms::text_plain_utf8},
    {"text/plain", &Atoms::text_plain},
    {"STRING", &Atoms::string},
    {"TEXT", &Atoms::text},
    {"image/png", &Atoms::image_png},
    {"text/uri-list", &Atoms::uri_list},
    {"x-special/gnome-copied-files", &Atoms::gnome_copied_files},
}};

void change_property32(Display* d, Window w, Atom property, Atom type,
                       const std::vector<long>& items) {
  XChangeProperty(d, w, property, type, 32, PropModeReplace,
                  reinterpret_cast<const unsigned char*>(items.data()),
                  static_cast<int>(items.size()));
}

void change_property8(Display* d, Window w, Atom property, Atom type, std::string_view bytes) {
  XChangeProperty(d, w, property, type, 8, PropModeReplace,
                  reinterpret_cast<const unsigned char*>(bytes.data()),
                  static_cast<int>(bytes.size()));
}

}  // namespace

SelectionOwner::SelectionOwner(XConnection& x, Window window,
                               std::chrono::milliseconds incr_timeout, Note note)
    : x_(x), window_(window), incr_timeout_(incr_timeout), note_(std::move(note)) {}

Status SelectionOwner::take(Offer offer, Time when) {
  auto served = OfferAnswers::make(std::move(offer));
  if (!served) return fail(served.error());
  Display* d = x_.display();
  XSetSelectionOwner(d, x_.atoms().clipboard, window_, when);
  if (XGetSelectionOwner(d, x_.atoms().clipboard) != window_) {
    return fail("could not take the clipboard");
  }
  served_ = std::move(*served);
  owned_since_ = when;
  return {};
}

void SelectionOwner::give_up() {
  if (!owns()) return;
  Display* d = x_.display();
  if (XGetSelectionOwner(d, x_.atoms().clipboard) == window_) {
    XSetSelectionOwner(d, x_.atoms().clipboard, None, owned_since_);
  }
  served_.reset();
}

std::vector<Atom> SelectionOwner::targets() const {
  const Atoms& a = x_.atoms();
  std::vector<Atom> list{a.targets, a.timestamp, a.multiple};
  for (const std::string_view format : served_->formats()) {
    for (const auto& [name, atom] : kFormatAtoms) {
      if (name == format) list.push_back(a.*atom);
    }
  }
  return list;
}

std::optional<SelectionOwner::Reply> SelectionOwner::reply_for(Atom target) const {
  const Atoms& a = x_.atoms();
  const auto known = std::find_if(kFormatAtoms.begin(), kFormatAtoms.end(),
                                  [&](const auto& format) { return a.*format.second == target; });
  if (known == kFormatAtoms.end()) return std::nullopt;
  auto bytes = served_->bytes_for(known->first, note_);
  if (!bytes) return std::nullopt;
  // TEXT asks for any text type; the answer says which it is.
  return Reply{target == a.text ? a.utf8_string : target, std::move(bytes)};
}

bool SelectionOwner::convert(Window requestor, Atom target, Atom property) {
  const Atoms& a = x_.atoms();
  Display* d = x_.display();
  if (target == a.targets) {
    std::vector<long> items;
    for (const Atom t : targets()) items.push_back(static_cast<long>(t));
    change_property32(d, requestor, property, XA_ATOM, items);
    return true;
  }
  if (target == a.timestamp) {
    change_property32(d, requestor, property, XA_INTEGER, {static_cast<long>(owned_since_)});
    return true;
  }
  auto reply = reply_for(target);
  if (!reply) return false;
  if (reply->bytes->size() > x_.max_chunk_bytes()) {
    start_transfer(requestor, property, std::move(*reply));
  } else {
    change_property8(d, requestor, property, reply->type, *reply->bytes);
  }
  return true;
}

bool SelectionOwner::convert_multiple(Window requestor, Atom property) {
  PropertyValue pairs;
  if (read_property(x_.display(), requestor, property, false, 1 << 16, pairs) != PropertyRead::Ok ||
      pairs.format != 32 || pairs.items32.size() % 2 != 0) {
    return false;
  }
  for (std::size_t i = 0; i + 1 < pairs.items32.size(); i += 2) {
    const auto target = static_cast<Atom>(pairs.items32[i]);
    const auto into = static_cast<Atom>(pairs.items32[i + 1]);
    // A failed pair gets None for its property, as the requestor expects. Programs ask for a
    // handful of targets at once; pairs past kMaxMultiplePairs are refused, so one request
    // cannot make us write thousands of answers.
    if (i / 2 >= kMaxMultiplePairs || target == x_.atoms().multiple || into == None ||
        !convert(requestor, target, into)) {
      pairs.items32[i + 1] = None;
    }
  }
  change_property32(x_.display(), requestor, property, x_.atoms().atom_pair, pairs.items32);
  return true;
}

void SelectionOwner::on_selection_request(const XSelectionRequestEvent& event) {
  XEvent reply{};
  reply.xselection.type = SelectionNotify;
  reply.xselection.display = event.display;
  reply.xselection.requestor = event.requestor;
  reply.xselection.selection = event.selection;
  reply.xselection.target = event.target;
  reply.xselection.property = None;
  reply.xselection.time = event.time;

  // A request stamped before we took the clipboard is for an earlier owner.
  const bool ours = owns() && event.owner == window_ && event.selection == x_.atoms().clipboard &&
                    (event.time == CurrentTime || event.time >= owned_since_);
  if (ours) {
    // Old clients leave the property out and mean the target's name.
    const Atom property = event.property == None ? event.target : event.property;
    const bool done = event.target == x_.atoms().multiple
                          ? event.property != None && convert_multiple(event.requestor, property)
                          : convert(event.requestor, event.target, property);
    if (done) reply.xselection.property = property;
  }
  XSendEvent(x_.display(), event.requestor, False, NoEventMask, &reply);
}

void SelectionOwner::on_selection_clear(const XSelectionClearEvent& event) {
  if (event.window != window_ || event.selection != x_.atoms().clipboard) return;
  // Another program owns the clipboard now; transfers already under way still finish.
  served_.reset();
}

void SelectionOwner::start_transfer(Window requestor, Atom property, Reply reply) {
  Display* d = x_.display();
  // Watch the requestor's property deletions (each asks for the next chunk) and its end, before
  // anything is written, so that no deletion can be missed.
  XSelectInput(d, requestor, PropertyChangeMask | StructureNotifyMask);
  const std::vector<long> size{static_cast<long>(reply.bytes->size())};
  change_property32(d, requestor, property, x_.atoms().incr, size);
  transfers_.push_back(Transfer{requestor, property, reply.type, std::move(reply.bytes), 0,
                                Clock::now() + incr_timeout_});
}

bool SelectionOwner::on_property_notify(const XPropertyEvent& event) {
  const auto it = std::find_if(transfers_.begin(), transfers_.end(), [&](const Transfer& t) {
    return t.requestor == event.window && t.property == event.atom;
  });
  if (it == transfers_.end()) return false;
  if (event.state != PropertyDelete) return true;  // our own write
  Transfer& t = *it;
  const std::size_t left = t.bytes->size() - t.offset;
  const std::size_t n = std::min(left, x_.max_chunk_bytes());
  // A chunk of zero bytes tells the requestor that the value is complete.
  change_property8(x_.display(), t.requestor, t.property, t.type,
                   std::string_view(*t.bytes).substr(t.offset, n));
  t.offset += n;
  t.deadline = Clock::now() + incr_timeout_;
  if (n == 0) {
    const Window requestor = t.requestor;
    transfers_.erase(it);
    stop_watching(requestor);
  }
  return true;
}

void SelectionOwner::on_window_destroyed(Window window) {
  const auto before = transfers_.size();
  std::erase_if(transfers_, [&](const Transfer& t) { return t.requestor == window; });
  if (transfers_.size() != before) note_("info", "a program left in the middle of a paste");
}

void SelectionOwner::stop_watching(Window requestor) {
  const bool busy = std::any_of(transfers_.begin(), transfers_.end(),
                                [&](const Transfer& t) { return t.requestor == requestor; });
  if (!busy) XSelectInput(x_.display(), requestor, NoEventMask);
}

std::optional<SelectionOwner::Clock::time_point> SelectionOwner::deadline() const {
  std::optional<Clock::time_point> nearest;
  for (const Transfer& t : transfers_) {
    if (!nearest || t.deadline < *nearest) nearest = t.deadline;
  }
  return nearest;
}

void SelectionOwner::on_deadline(Clock::time_point now) {
  std::vector<Window> dropped;
  std::erase_if(transfers_, [&](const Transfer& t) {
    if (t.deadline > now) return false;
    dropped.push_back(t.requestor);
    return true;
  });
  for (const Window w : dropped) {
    note_("info", "a paste stopped reading its incremental transfer; it was dropped");
    stop_watching(w);
  }
}

}  // namespace bw::daemon
