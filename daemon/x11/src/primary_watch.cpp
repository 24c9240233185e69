// PRIMARY, read as text once a selection settles.
#include "primary_watch.hpp"

#include <poll.h>

#include <algorithm>
#include <array>
#include <utility>
#include <vector>

#include "bw/daemon/port/clip_formats.hpp"

namespace bw::daemon {
namespace {

// A drag or a shift-click extends a selection by taking PRIMARY again and again: only the
// selection that stays this long is read.
constexpr std::chrono::milliseconds kSettle{300};

}  // namespace

PrimaryWatch::PrimaryWatch(std::unique_ptr<XConnection> x, int xfixes_event_base,
                           const PortOptions& options, std::function<void(RawCapture)> found)
    : x_(std::move(x)),
      xfixes_event_base_(xfixes_event_base),
      options_(options),
      found_(std::move(found)) {}

PrimaryWatch::~PrimaryWatch() {
  stop_.store(true);
  wake_.signal();
  if (thread_.joinable()) thread_.join();
  if (!x_->lost() && window_ != None) XDestroyWindow(x_->display(), window_);
}

Status PrimaryWatch::start() {
  if (!wake_.valid()) return fail("the selection watcher could not create its wake-up event");
  Display* d = x_->display();
  window_ = XCreateWindow(d, DefaultRootWindow(d), -10, -10, 1, 1, 0, CopyFromParent, InputOnly,
                          CopyFromParent, 0, nullptr);
  XSelectInput(d, window_, PropertyChangeMask);
  XFixesSelectSelectionInput(d, window_, XA_PRIMARY, XFixesSetSelectionOwnerNotifyMask);
  XSync(d, False);
  if (x_->lost()) return fail("the connection to the X display was lost");
  thread_ = std::thread([this] { run(); });
  return {};
}

void PrimaryWatch::take_events() {
  Display* d = x_->display();
  const int event_type = xfixes_event_base_ + XFixesSelectionNotify;
  while (!x_->lost() && XPending(d) > 0) {
    XEvent event;
    XNextEvent(d, &event);
    if (event.type != event_type) continue;
    const auto& e = reinterpret_cast<const XFixesSelectionNotifyEvent&>(event);
    if (e.selection != XA_PRIMARY) continue;
    if (e.owner == None) {
      pending_.reset();  // nothing selected any more
    } else {
      pending_ = Pending{e.owner, e.selection_timestamp, Clock::now() + kSettle};
    }
  }
}

void PrimaryWatch::run() {
  while (!stop_.load()) {
    wake_.clear();
    take_events();
    if (x_->lost()) return;
    if (pending_ && Clock::now() >= pending_->settled) {
      const Pending selection = *std::exchange(pending_, std::nullopt);
      read(selection);
      continue;
    }
    int timeout = -1;
    if (pending_) {
      const auto left =
          std::chrono::ceil<std::chrono::milliseconds>(pending_->settled - Clock::now());
      timeout = static_cast<int>(std::clamp<long long>(left.count(), 0, 60'000));
    }
    std::array<pollfd, 2> fds{pollfd{x_->fd(), POLLIN, 0}, pollfd{wake_.get(), POLLIN, 0}};
    ::poll(fds.data(), fds.size(), timeout);
  }
}

std::optional<PropertyValue> PrimaryWatch::convert(Atom target, Time when) {
  Display* d = x_->display();
  const Atom property = x_->atoms().transfer_property;
  XConvertSelection(d, XA_PRIMARY, target, property, window_, when);
  XFlush(d);
  XEvent event;
  const bool answered = x_->wait_for_event(
      [&](const XEvent& e) {
        return e.type == SelectionNotify && e.xselection.requestor == window_ &&
               e.xselection.selection == XA_PRIMARY;
      },
      event, Clock::now() + options_.answer_timeout);
  if (!answered || event.xselection.property == None) return std::nullopt;
  PropertyValue value;
  const auto read = read_property(d, window_, property, true, options_.max_capture_bytes, value);
  if (read != PropertyRead::Ok) return std::nullopt;
  if (value.type == x_->atoms().incr) {
    // Selections that large are left out: PRIMARY is what a user selects, not what they copy.
    XDeleteProperty(d, window_, property);
    note("info", "a selection too large to send at once was not recorded");
    return std::nullopt;
  }
  return value;
}

void PrimaryWatch::read(const Pending& selection) {
  const Atoms& atoms = x_->atoms();
  auto targets = convert(atoms.targets, selection.time);
  if (!targets) return;
  auto offers = [&](Atom atom) {
    return std::find(targets->items32.begin(), targets->items32.end(), static_cast<long>(atom)) !=
           targets->items32.end();
  };
  if (offers(atoms.password_hint)) {
    // Nothing is kept before the hint says otherwise.
    auto hint = convert(atoms.password_hint, selection.time);
    if (!hint || is_secret_hint(hint->bytes)) {
      note("info", "a selection marked secret by a password manager was not recorded");
      return;
    }
  }
  const bool utf8 = offers(atoms.utf8_string);
  if (!utf8 && !offers(atoms.string)) return;  // not text
  auto text = convert(utf8 ? atoms.utf8_string : atoms.string, selection.time);
  // Read while the selection changed hands: the next owner's turn comes.
  take_events();
  if (!text || (pending_ && pending_->owner != selection.owner)) return;
  RawCapture capture;
  capture.format = utf8 ? CaptureFormat::Utf8Text : CaptureFormat::Latin1Text;
  capture.target = utf8 ? "UTF8_STRING" : "STRING";
  capture.bytes = std::move(text->bytes);
  capture.owner = selection.owner;
  if (!capture.bytes.empty()) found_(std::move(capture));
}

}  // namespace bw::daemon
