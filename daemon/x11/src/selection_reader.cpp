// The requestor side of the clipboard: one conversion after another on our own window.
#include "selection_reader.hpp"


#include <algorithm>
#include <utility>

namespace bw::daemon {

SelectionReader::SelectionReader(XConnection& x, Window requestor, std::chrono::milliseconds timeout,
                                 std::size_t max_bytes, Done done, Note note)
    : x_(x),
      requestor_(requestor),
      timeout_(timeout),
      max_bytes_(max_bytes),
      done_(std::move(done)),
      note_(std::move(note)) {}

void SelectionReader::begin(Window owner, Time time) {
  owner_ = owner;
  time_ = time;
  candidates_.clear();
  candidate_atoms_.clear();
  next_ = 0;
  stage_ = Stage::Targets;
  request(x_.atoms().targets);
}

void SelectionReader::request(Atom target) {
  asked_ = target;
  incr_ = false;
  discarding_ = false;
  incr_data_.clear();
  Display* d = x_.display();
  // A transfer we gave up on may have left its value behind.
  XDeleteProperty(d, requestor_, x_.atoms().transfer_property);
  XConvertSelection(d, x_.atoms().clipboard, target, x_.atoms().transfer_property, requestor_, time_);
  deadline_ = Clock::now() + timeout_;
}

bool SelectionReader::on_selection_notify(const XSelectionEvent& event) {
  if (event.requestor != requestor_ || event.selection != x_.atoms().clipboard) return false;
  if (stage_ == Stage::Idle || event.target != asked_ || incr_) return true;  // a late answer
  if (event.property == None) {
    switch (stage_) {
      case Stage::Targets:
        // An owner without TARGETS: old programs still answer the plain text targets.
        candidates_ = {{"UTF8_STRING", CaptureFormat::Utf8Text}, {"STRING", CaptureFormat::Latin1Text}};
        candidate_atoms_ = {x_.atoms().utf8_string, x_.atoms().string};
        next_ = 0;
        next_candidate();
        return true;
      case Stage::Hint:
        // It said the copy may be secret and then would not say more: keep it out.
        note_("info", "a copy with an unreadable password-manager hint was not stored");
        finish(std::nullopt);
        return true;
      default:
        next_candidate();
        return true;
    }
  }
  PropertyValue value;
  const PropertyRead read = read_property(x_.display(), requestor_, event.property, true, max_bytes_, value);
  if (read == PropertyRead::TooLarge) {
    note_("info", "a copy larger than the capture limit was not stored");
    finish(std::nullopt);
    return true;
  }
  if (read != PropertyRead::Ok) {
    next_candidate();
    return true;
  }
  if (value.type == x_.atoms().incr) {
    // The owner now sends the value in chunks, each announced by a new property value.
    incr_ = true;
    deadline_ = Clock::now() + timeout_;
    return true;
  }
  handle_value(std::move(value));
  return true;
}

bool SelectionReader::on_property_notify(const XPropertyEvent& event) {
  if (event.window != requestor_) return false;
  if (!incr_ || event.atom != x_.atoms().transfer_property || event.state != PropertyNewValue) {
    return true;
  }
  PropertyValue chunk;
  const PropertyRead read =
      read_property(x_.display(), requestor_, event.atom, true, max_bytes_, chunk);
  if (read == PropertyRead::Missing) return true;  // already taken
  if (read != PropertyRead::Ok) {
    note_("info", "an incremental clipboard transfer broke off");
    finish(std::nullopt);
    return true;
  }
  deadline_ = Clock::now() + timeout_;
  const std::string_view bytes = chunk.bytes;
  if (bytes.empty() && chunk.items32.empty()) {
    incr_ = false;
    if (discarding_) {
      note_("info", "a copy larger than the capture limit was not stored");
      finish(std::nullopt);
      return true;
    }
    PropertyValue whole;
    whole.type = chunk.type;
    whole.format = chunk.format == 0 ? 8 : chunk.format;
    whole.bytes = std::move(incr_data_);
    handle_value(std::move(whole));
    return true;
  }
  if (!discarding_ && incr_data_.size() + bytes.size() > max_bytes_) {
    discarding_ = true;
    incr_data_ = std::string();
  }
  if (!discarding_) incr_data_.append(bytes);
  return true;
}

void SelectionReader::handle_value(PropertyValue value) {
  switch (stage_) {
    case Stage::Targets:
      targets_arrived(value);
      return;
    case Stage::Hint:
      hint_arrived(value.bytes);
      return;
    case Stage::Content:
      if (value.format != 8) {
        next_candidate();
        return;
      }
      content_arrived(std::move(value.bytes));
      return;
    case Stage::Idle:
      return;
  }
}

void SelectionReader::targets_arrived(const PropertyValue& value) {
  std::vector<Atom> offered;
  if (value.format == 32) {
    for (const long item : value.items32) offered.push_back(static_cast<Atom>(item));
  }
  const std::vector<std::string> names = x_.atom_names(offered);
  candidates_ = capture_candidates(names);
  candidate_atoms_.clear();
  for (const CaptureCandidate& c : candidates_) {
    const auto at = std::find(names.begin(), names.end(), c.target);
    candidate_atoms_.push_back(offered[static_cast<std::size_t>(at - names.begin())]);
  }
  next_ = 0;
  if (std::find(offered.begin(), offered.end(), x_.atoms().password_hint) != offered.end()) {
    stage_ = Stage::Hint;
    request(x_.atoms().password_hint);
    return;
  }
  next_candidate();
}

void SelectionReader::hint_arrived(std::string_view value) {
  if (is_secret_hint(value)) {
    note_("info", "a copy marked secret by a password manager was not stored");
    finish(std::nullopt);
    return;
  }
  next_candidate();
}

void SelectionReader::next_candidate() {
  if (next_ >= candidates_.size()) {
    finish(std::nullopt);
    return;
  }
  stage_ = Stage::Content;
  request(candidate_atoms_[next_++]);
}

void SelectionReader::content_arrived(std::string bytes) {
  const CaptureCandidate& candidate = candidates_[next_ - 1];
  RawCapture capture;
  capture.owner = owner_;
  capture.format = candidate.format;
  capture.target = candidate.target;
  if (candidate.format == CaptureFormat::UriList || candidate.format == CaptureFormat::GnomeCopiedFiles) {
    auto paths = candidate.format == CaptureFormat::UriList ? paths_from_uri_list(bytes)
                                                             : paths_from_gnome_copied_files(bytes);
    if (paths.empty()) {  // links to the web, say: the picture or text offered beside them counts
      next_candidate();
      return;
    }
    capture.files = ClipFiles{std::move(paths)};
    finish(std::move(capture));
    return;
  }
  if (std::all_of(bytes.begin(), bytes.end(), [](char c) { return c == '\0'; })) {
    next_candidate();
    return;
  }
  capture.bytes = std::move(bytes);
  finish(std::move(capture));
}

std::optional<SelectionReader::Clock::time_point> SelectionReader::deadline() const {
  if (stage_ == Stage::Idle) return std::nullopt;
  return deadline_;
}

void SelectionReader::on_deadline(Clock::time_point now) {
  if (stage_ == Stage::Idle || now < deadline_) return;
  note_("info", "the clipboard owner did not answer in time; its copy was skipped");
  finish(std::nullopt);
}

void SelectionReader::finish(std::optional<RawCapture> capture) {
  stage_ = Stage::Idle;
  incr_ = false;
  discarding_ = false;
  incr_data_ = std::string();
  done_(std::move(capture));
}

}  // namespace bw::daemon
