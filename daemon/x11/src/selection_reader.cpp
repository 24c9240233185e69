// The requestor side of the clipboard: every owner change read at once, decided in order.
#include "selection_reader.hpp"

#include <algorithm>
#include <string>
#include <utility>

namespace bw::daemon {

SelectionReader::SelectionReader(XConnection& x, std::chrono::milliseconds timeout,
                                 TransferLimits limits, std::size_t max_bytes, Done done, Note note,
                                 std::function<bool()> change_queued)
    : x_(x),
      timeout_(timeout),
      limits_(limits),
      max_bytes_(max_bytes),
      done_(std::move(done)),
      note_(std::move(note)),
      change_queued_(std::move(change_queued)) {
  // Each read has properties of its own, so the answers of copies in flight never mix.
  std::vector<std::string> names;
  for (std::size_t s = 0; s < kSlots; ++s) {
    for (std::size_t i = 0; i < kAsksPerSlot; ++i) {
      names.push_back("_BW_CLIPBOARD_" + std::to_string(s) + "_" + std::to_string(i));
    }
  }
  std::vector<char*> raw;
  for (std::string& n : names) raw.push_back(n.data());
  std::vector<Atom> atoms(raw.size());
  XInternAtoms(x_.display(), raw.data(), static_cast<int>(raw.size()), False, atoms.data());
  Display* d = x_.display();
  for (std::size_t s = 0; s < kSlots; ++s) {
    for (std::size_t i = 0; i < kAsksPerSlot; ++i) properties_[s][i] = atoms[s * kAsksPerSlot + i];
    windows_[s] = make_window(d);
  }
  const Atoms& a = x_.atoms();
  const std::vector<Atom> known{a.targets,   a.timestamp, a.multiple,           a.utf8_string,
                                a.string,    a.text,      a.text_plain,         a.text_plain_utf8,
                                a.image_png, a.uri_list,  a.gnome_copied_files, a.password_hint};
  const std::vector<std::string> known_names = x_.atom_names(known);
  for (std::size_t i = 0; i < known.size(); ++i) known_names_[known[i]] = known_names[i];
  atom_names_ = known_names_;
}

SelectionReader::~SelectionReader() {
  if (x_.lost()) return;
  for (const Window w : windows_) XDestroyWindow(x_.display(), w);
}

Window SelectionReader::make_window(Display* d) {
  const Window w = XCreateWindow(d, DefaultRootWindow(d), -10, -10, 1, 1, 0, CopyFromParent,
                                 InputOnly, CopyFromParent, 0, nullptr);
  XSelectInput(d, w, PropertyChangeMask);
  return w;
}

std::optional<std::size_t> SelectionReader::claim_slot() {
  const auto now = Clock::now();
  const std::lock_guard lock(slots_mutex_);
  for (std::size_t s = 0; s < kSlots; ++s) {
    if (slot_busy_[s] || slot_rests_until_[s] > now) continue;
    slot_busy_[s] = true;
    return s;
  }
  return std::nullopt;
}

void SelectionReader::free_slot(std::size_t slot, Clock::time_point reusable_from) {
  const std::lock_guard lock(slots_mutex_);
  slot_busy_[slot] = false;
  slot_rests_until_[slot] = reusable_from;
}

void SelectionReader::release_slot(std::size_t slot) {
  for (const Atom property : properties_[slot])
    XDeleteProperty(x_.display(), windows_[slot], property);
  free_slot(slot, Clock::now() + timeout_);
}

bool SelectionReader::begin(Window owner, Time time) {
  const auto slot = claim_slot();
  if (!slot) return false;
  begin_asked(owner, time, *slot);
  ask_first(x_.display(), x_.atoms(), *slot, time);
  return true;
}

std::array<Atom, SelectionReader::kFirstAsks> SelectionReader::first_targets(const Atoms& a) {
  return {a.targets, a.utf8_string};
}

void SelectionReader::ask_first(Display* display, const Atoms& atoms, std::size_t slot,
                                Time time) const {
  const auto targets = first_targets(atoms);
  for (std::size_t i = 0; i < targets.size(); ++i) {
    XConvertSelection(display, atoms.clipboard, targets[i], properties_[slot][i], windows_[slot],
                      time);
  }
}

void SelectionReader::begin_asked(Window owner, Time time, std::size_t slot) {
  Read read;
  read.slot = slot;
  read.window = windows_[slot];
  read.owner = owner;
  read.time = time;
  const auto targets = first_targets(x_.atoms());
  for (std::size_t i = 0; i < targets.size(); ++i) expect(read, i, targets[i]);
  reads_.push_back(std::move(read));
}

void SelectionReader::expect(Read& read, std::size_t index, Atom target) {
  Ask& a = read.asks[index];
  a = Ask{};
  a.target = target;
  a.property = properties_[read.slot][index];
  a.state = AskState::Pending;
  a.deadline = Clock::now() + timeout_;
}

void SelectionReader::ask(Read& read, std::size_t index, Atom target) {
  expect(read, index, target);
  XConvertSelection(x_.display(), x_.atoms().clipboard, target, read.asks[index].property,
                    read.window, read.time);
}

SelectionReader::Ask* SelectionReader::find_ask(const XSelectionEvent& event) {
  auto pending = [&](const Ask& a) {
    return a.state == AskState::Pending && a.target == event.target;
  };
  if (event.property != None) {
    for (Read& r : reads_) {
      if (r.done || r.window != event.requestor) continue;
      for (Ask& a : r.asks) {
        if (pending(a) && a.property == event.property) return &a;
      }
    }
    return nullptr;
  }
  // A refusal names no property: the target and the time we asked with tell whose it is.
  for (Read& r : reads_) {
    if (r.done || r.window != event.requestor || r.time != event.time) continue;
    for (Ask& a : r.asks) {
      if (pending(a)) return &a;
    }
  }
  for (Read& r : reads_) {
    if (r.done || r.window != event.requestor) continue;
    for (Ask& a : r.asks) {
      if (pending(a)) return &a;
    }
  }
  return nullptr;
}

bool SelectionReader::on_selection_notify(const XSelectionEvent& event) {
  if (event.selection != x_.atoms().clipboard ||
      std::find(windows_.begin(), windows_.end(), event.requestor) == windows_.end()) {
    return false;
  }
  Ask* a = find_ask(event);
  if (a == nullptr) return true;  // the answer to a question we gave up on
  if (event.property == None) {
    a->state = AskState::Refused;
  } else {
    PropertyValue value;
    // Left in place until the copy is done (see the header); only an INCR start is deleted, as
    // that deletion is what asks for the first chunk.
    const PropertyRead read =
        read_property(x_.display(), event.requestor, event.property, false, max_bytes_, value);
    if (read == PropertyRead::TooLarge) {
      note_("info", "a copy larger than the capture limit was not stored");
      a->state = AskState::Refused;
    } else if (read != PropertyRead::Ok) {
      a->state = AskState::Refused;
    } else if (value.type == x_.atoms().incr) {
      // The owner now sends the value in chunks, each announced by a new property value.
      XDeleteProperty(x_.display(), event.requestor, event.property);
      a->value = PropertyValue{};
      const auto now = Clock::now();
      a->state = AskState::Incr;
      a->deadline = now + timeout_;
      a->incr_ends = now + limits_.overall;
      a->rate_checked = now;
      a->rate_bytes = 0;
    } else {
      a->value = std::move(value);
      a->state = AskState::Answered;
    }
  }
  advance();
  return true;
}

bool SelectionReader::on_property_notify(const XPropertyEvent& event) {
  if (std::find(windows_.begin(), windows_.end(), event.window) == windows_.end()) return false;
  if (event.state != PropertyNewValue) return true;
  Ask* a = nullptr;
  for (Read& r : reads_) {
    if (r.done || r.window != event.window) continue;
    for (Ask& candidate : r.asks) {
      if (candidate.state == AskState::Incr && candidate.property == event.atom) a = &candidate;
    }
  }
  if (a == nullptr) return true;
  PropertyValue chunk;
  const PropertyRead read =
      read_property(x_.display(), event.window, event.atom, true, max_bytes_, chunk);
  if (read == PropertyRead::Missing) return true;  // already taken
  if (read != PropertyRead::Ok) {
    note_("info", "an incremental clipboard transfer broke off");
    a->state = AskState::Refused;
    advance();
    return true;
  }
  a->deadline = Clock::now() + timeout_;
  a->rate_bytes += chunk.bytes.size() + chunk.items32.size() * 4;
  if (chunk.bytes.empty() && chunk.items32.empty()) {  // the end
    if (a->discarding) {
      note_("info", "a copy larger than the capture limit was not stored");
      a->state = AskState::Refused;
    } else {
      a->value.type = chunk.type;
      a->value.format = chunk.format == 0 ? 8 : chunk.format;
      a->state = AskState::Answered;
    }
    advance();
    return true;
  }
  if (!a->discarding && a->value.bytes.size() + chunk.bytes.size() > max_bytes_) {
    a->discarding = true;
    a->value.bytes = std::string();
  }
  if (!a->discarding) a->value.bytes.append(chunk.bytes);
  return true;
}

void SelectionReader::advance() {
  // A read behind the oldest is decided as soon as its first answers are in (a newer owner has
  // replaced it, so there is nothing more to ask), which gives its slot back at once: a slow
  // owner holds only its own slot. The newest waits until it is the oldest, as it may still ask.
  for (bool handed_on = true; handed_on;) {
    const bool change_queued = change_queued_ && change_queued_();
    for (std::size_t i = 0; i < reads_.size(); ++i) {
      Read& read = reads_[i];
      const bool newest = i + 1 == reads_.size() && !change_queued;
      if (read.done || (i != 0 && newest)) continue;
      decide(read);
    }
    handed_on = false;
    while (!reads_.empty() && reads_.front().done) {
      std::optional<RawCapture> result = std::move(reads_.front().result);
      reads_.pop_front();
      handed_on = true;
      done_(std::move(result));
    }
  }
}

bool SelectionReader::decide(Read& read) {
  const auto waiting = [](const Ask& a) {
    return a.state == AskState::Pending || a.state == AskState::Incr;
  };
  for (std::size_t i = 0; i < kFirstAsks; ++i) {
    if (waiting(read.asks[i])) return false;
  }
  Ask& follow = read.asks[kAsksPerSlot - 1];
  if ((read.follow_up || read.hint_asked) && waiting(follow)) return false;
  if (!read.planned) plan(read);
  if (read.hint_offered) {
    if (!read.hint_asked) {
      // The copy may be secret: nothing is kept before the hint says otherwise.
      if (!owner_still_there(read)) {
        note_("info", "a copy with a password-manager hint was gone before the hint could be read");
        finish(read, std::nullopt);
        return true;
      }
      read.hint_asked = true;
      ask(read, kAsksPerSlot - 1, x_.atoms().password_hint);
      return false;
    }
    if (follow.state != AskState::Answered) {
      note_("info", "a copy with an unreadable password-manager hint was not stored");
      finish(read, std::nullopt);
      return true;
    }
    if (is_secret_hint(follow.value.bytes)) {
      note_("info", "a copy marked secret by a password manager was not stored");
      finish(read, std::nullopt);
      return true;
    }
    read.hint_offered = false;
  }
  if (read.follow_up) {
    read.follow_up = false;
    if (auto capture = usable(read, read.candidates[read.next - 1], follow)) {
      finish(read, std::move(capture));
      return true;
    }
  }
  while (read.next < read.candidates.size()) {
    const std::size_t index = read.next++;
    const Atom target = read.candidate_atoms[index];
    const auto asked = std::find_if(read.asks.begin(), read.asks.begin() + kFirstAsks,
                                    [&](const Ask& a) { return a.target == target; });
    if (asked != read.asks.begin() + kFirstAsks) {
      if (auto capture = usable(read, read.candidates[index], *asked)) {
        finish(read, std::move(capture));
        return true;
      }
      continue;
    }
    // Not among the first questions: ask now, but only while the same program still owns the
    // clipboard, or the answer would be another program's copy.
    if (!owner_still_there(read)) continue;
    read.follow_up = true;
    ask(read, kAsksPerSlot - 1, target);
    return false;
  }
  finish(read, std::nullopt);
  return true;
}

void SelectionReader::plan(Read& read) {
  read.planned = true;
  const Atoms& a = x_.atoms();
  std::vector<Atom> offered;
  const Ask& targets = read.asks[0];
  if (targets.state == AskState::Answered && targets.value.format == 32) {
    for (const long item : targets.value.items32) offered.push_back(static_cast<Atom>(item));
  }
  if (offered.empty()) {
    // An owner without TARGETS: old programs still answer the plain text targets.
    read.candidates = {{"UTF8_STRING", CaptureFormat::Utf8Text},
                       {"STRING", CaptureFormat::Latin1Text}};
    read.candidate_atoms = {a.utf8_string, a.string};
    return;
  }
  read.hint_offered = std::find(offered.begin(), offered.end(), a.password_hint) != offered.end();
  // Only so many atoms unknown to us are looked up (see kMaxTargetsLookedUp); the targets we
  // take are among the port's own atoms, which are always known.
  std::vector<Atom> considered;
  std::vector<Atom> unknown;
  for (const Atom atom : offered) {
    if (atom_names_.contains(atom)) {
      considered.push_back(atom);
    } else if (unknown.size() < kMaxTargetsLookedUp &&
               std::find(unknown.begin(), unknown.end(), atom) == unknown.end()) {
      unknown.push_back(atom);
      considered.push_back(atom);
    }
  }
  if (!unknown.empty()) {
    if (atom_names_.size() + unknown.size() > kMaxAtomNamesKept) atom_names_ = known_names_;
    const std::vector<std::string> looked_up = x_.atom_names(unknown);
    for (std::size_t i = 0; i < unknown.size(); ++i) atom_names_[unknown[i]] = looked_up[i];
  }
  std::vector<std::string> names;
  for (const Atom atom : considered) names.push_back(atom_names_[atom]);
  read.candidates = capture_candidates(names);
  for (const CaptureCandidate& c : read.candidates) {
    const auto at = std::find(names.begin(), names.end(), c.target);
    read.candidate_atoms.push_back(considered[static_cast<std::size_t>(at - names.begin())]);
  }
}

std::optional<RawCapture> SelectionReader::usable(const Read& read,
                                                  const CaptureCandidate& candidate,
                                                  Ask& ask) const {
  if (ask.state != AskState::Answered || ask.value.format != 8) return std::nullopt;
  RawCapture capture;
  capture.owner = read.owner;
  capture.format = candidate.format;
  capture.target = candidate.target;
  std::string& bytes = ask.value.bytes;
  if (candidate.format == CaptureFormat::UriList ||
      candidate.format == CaptureFormat::GnomeCopiedFiles) {
    auto paths = candidate.format == CaptureFormat::UriList ? paths_from_uri_list(bytes)
                                                            : paths_from_gnome_copied_files(bytes);
    if (paths.empty()) return std::nullopt;  // links to the web, say: what else is offered counts
    capture.files = ClipFiles{std::move(paths)};
    return capture;
  }
  // An empty text is handed on: from the program whose copy came last it takes that copy back.
  const bool text = candidate.format == CaptureFormat::Utf8Text ||
                    candidate.format == CaptureFormat::Latin1Text ||
                    candidate.format == CaptureFormat::PlainText;
  if (bytes.empty() && text) return capture;
  if (std::all_of(bytes.begin(), bytes.end(), [](char c) { return c == '\0'; }))
    return std::nullopt;
  capture.bytes = std::move(bytes);
  return capture;
}

void SelectionReader::finish(Read& read, std::optional<RawCapture> capture) {
  Display* d = x_.display();
  if (read.transfer_dropped) {
    // The owner of a transfer we gave up may go on writing to the window: the slot gets a new
    // one, so the next copy read in it never sees those writes.
    XDestroyWindow(d, read.window);
    const std::lock_guard lock(slots_mutex_);
    windows_[read.slot] = make_window(d);
  } else {
    for (const Atom property : properties_[read.slot]) XDeleteProperty(d, read.window, property);
  }
  free_slot(read.slot, Clock::time_point{});
  read.done = true;
  read.result = std::move(capture);
}

bool SelectionReader::owner_still_there(const Read& read) {
  if (reads_.size() > 1 || (change_queued_ && change_queued_())) return false;
  return XGetSelectionOwner(x_.display(), x_.atoms().clipboard) == read.owner;
}

std::optional<SelectionReader::Clock::time_point> SelectionReader::deadline() const {
  std::optional<Clock::time_point> nearest;
  auto consider = [&](Clock::time_point t) {
    if (!nearest || t < *nearest) nearest = t;
  };
  for (const Read& r : reads_) {
    if (r.done) continue;
    for (const Ask& a : r.asks) {
      if (a.state != AskState::Pending && a.state != AskState::Incr) continue;
      consider(a.deadline);
      if (a.state == AskState::Incr) {
        consider(a.incr_ends);
        consider(a.rate_checked + kRateWindow);
      }
    }
  }
  return nearest;
}

bool SelectionReader::give_up_late(Read& read, Clock::time_point now) {
  bool changed = false;
  for (Ask& a : read.asks) {
    if (a.state != AskState::Pending && a.state != AskState::Incr) continue;
    std::string why;
    if (a.deadline <= now) {
      why = "the clipboard owner did not answer in time; what it did not send was skipped";
    } else if (a.state == AskState::Incr && a.incr_ends <= now) {
      why = "a copy was given up: its owner took longer than " +
            std::to_string(limits_.overall.count() / 1000) + " s to send it";
    } else if (a.state == AskState::Incr && a.rate_checked + kRateWindow <= now) {
      const auto elapsed = std::chrono::duration<double>(now - a.rate_checked).count();
      if (static_cast<double>(a.rate_bytes) >=
          static_cast<double>(limits_.min_bytes_per_second) * elapsed) {
        a.rate_checked = now;
        a.rate_bytes = 0;
        continue;
      }
      why = "a copy was given up: its owner sent it slower than " +
            std::to_string(limits_.min_bytes_per_second / 1024) + " KiB/s";
    } else {
      continue;
    }
    if (a.state == AskState::Incr) read.transfer_dropped = true;
    a.state = AskState::Refused;
    a.value = PropertyValue{};
    changed = true;
    if (!read.late_noted) {
      read.late_noted = true;
      note_("info", why);
    }
  }
  return changed;
}

void SelectionReader::on_deadline(Clock::time_point now) {
  bool changed = false;
  for (Read& r : reads_) {
    if (!r.done) changed = give_up_late(r, now) || changed;
  }
  if (changed) advance();
}

}  // namespace bw::daemon
