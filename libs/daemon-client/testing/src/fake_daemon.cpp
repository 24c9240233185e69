// The test double of the daemon: a Unix-socket server on its own I/O thread that plays scripts
// or answers from an in-memory history.
#include <fmt/format.h>

#include <algorithm>
#include <asio/buffer.hpp>
#include <asio/co_spawn.hpp>
#include <asio/detached.hpp>
#include <asio/experimental/as_tuple.hpp>
#include <asio/io_context.hpp>
#include <asio/local/stream_protocol.hpp>
#include <asio/post.hpp>
#include <asio/steady_timer.hpp>
#include <asio/use_awaitable.hpp>
#include <asio/write.hpp>
#include <cctype>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <future>
#include <mutex>
#include <optional>
#include <sstream>
#include <thread>
#include <type_traits>
#include <variant>

#include "bw/infra/storage_root.hpp"
#include "bw/protocol/codec.hpp"
#include "line_buffer.hpp"
#include "script_step.hpp"

namespace bw::client::testing {

namespace proto = bw::protocol;
using asio::local::stream_protocol;
using Kind = Script::Step::Kind;

namespace {

constexpr auto use_tuple = asio::experimental::as_tuple(asio::use_awaitable);

// False for every request type: the last branch of a dispatch fails to compile for a request
// the double has no answer for.
template <typename>
constexpr bool kUnanswered = false;

// One accepted connection. Only the I/O thread touches its socket.
struct Peer {
  explicit Peer(stream_protocol::socket s, std::size_t i) : socket(std::move(s)), index(i) {}
  stream_protocol::socket socket;
  std::size_t index;
  LineBuffer reader;
  // Frames pushed to subscribers go through this queue so writes never overlap.
  std::deque<std::string> outbox;
  bool writing = false;
  bool close_after_drain = false;
  bool subscriber = false;
  bool lease = false;
};

bool contains_folded(std::string_view haystack, std::string_view needle) {
  auto fold = [](char c) { return static_cast<char>(std::tolower(static_cast<unsigned char>(c))); };
  return std::search(haystack.begin(), haystack.end(), needle.begin(), needle.end(),
                     [&](char a, char b) { return fold(a) == fold(b); }) != haystack.end();
}

bool matches(const ClipboardEntry& entry, proto::ClipboardFilter filter, std::string_view query) {
  switch (filter) {
    case proto::ClipboardFilter::All:
      break;
    case proto::ClipboardFilter::Pinned:
      if (!entry.pinned) return false;
      break;
    case proto::ClipboardFilter::Text:
      if (entry.kind != proto::EntryKind::Text) return false;
      break;
    case proto::ClipboardFilter::Images:
      if (entry.kind != proto::EntryKind::Image) return false;
      break;
    case proto::ClipboardFilter::Files:
      if (entry.kind != proto::EntryKind::Files) return false;
      break;
  }
  std::istringstream words{std::string(query)};
  for (std::string word; words >> word;) {
    bool found = entry.text && contains_folded(*entry.text, word);
    if (!found && entry.file_paths) {
      found = std::any_of(entry.file_paths->begin(), entry.file_paths->end(),
                          [&](const std::string& path) { return contains_folded(path, word); });
    }
    if (!found) return false;
  }
  return true;
}

// What the daemon lists: the pinned entries first, then the others, each part newest first.
proto::history::Entries listed(const std::vector<ClipboardEntry>& entries,
                               const proto::history::List& request) {
  proto::history::Entries found;
  for (const bool pinned : {true, false}) {
    for (const auto& entry : entries) {
      if (request.limit && found.entries.size() >= *request.limit) return found;
      if (entry.pinned == pinned && matches(entry, request.filter, request.query))
        found.entries.push_back(entry);
    }
  }
  return found;
}

std::string history_line(proto::ClipboardHistoryResponse answer) {
  proto::Response response(std::in_place_type<proto::response::ClipboardHistory>);
  std::get<proto::response::ClipboardHistory>(response).response = std::move(answer);
  return proto::encode_response(response);
}

std::string changed_line(std::string_view reason) {
  return proto::encode_response(
      proto::response::Event{proto::event::ClipboardChanged{std::string(reason)}});
}

}  // namespace

struct FakeDaemon::State {
  // Declared first so it is destroyed last: the tasks it still holds may own sockets.
  asio::io_context context;
  std::filesystem::path path;
  stream_protocol::acceptor acceptor{context};
  std::thread thread;
  bool stopped = false;

  mutable std::mutex mutex;
  mutable std::condition_variable changed;
  std::deque<Script> queue;
  Script default_script = Script::history();
  std::vector<ClipboardEntry> entries;
  std::uint32_t pong_version = 5;
  // The recording control: paused or not, and when a timed pause ends (seconds since the epoch).
  bool paused = false;
  std::optional<std::int64_t> paused_until;
  std::vector<std::vector<std::int64_t>> copies;
  std::vector<std::int64_t> pastes;
  std::vector<std::string> received;
  std::vector<std::string> lines;
  std::size_t open = 0;
  std::size_t subscribers = 0;
  std::size_t leases = 0;
  // I/O thread only.
  std::vector<std::shared_ptr<Peer>> peers;

  template <class F>
  void update(F&& change) {
    {
      std::lock_guard lock(mutex);
      change();
    }
    changed.notify_all();
  }

  asio::awaitable<void> accept_loop();
  asio::awaitable<void> serve(std::shared_ptr<Peer> peer, Script script);
  asio::awaitable<bool> read_line(Peer& peer, std::string& line);
  asio::awaitable<bool> send(Peer& peer, std::string_view bytes);
  asio::awaitable<void> hold(Peer& peer);
  asio::awaitable<void> serve_history(Peer& peer);
  // Answers one history line; returns the answer and sets `follow` when the connection stays
  // held (lease, subscription).
  std::string answer(std::string_view line, Peer& peer);
  std::string answer_history(proto::ClipboardHistoryRequest request);
  // Pause, resume and status, each answered with the state after it, as the daemon does.
  template <class Control>
  std::string answer_recording(const Control& request);
  // I/O thread: queue `bytes` for every subscriber.
  void broadcast(const std::string& bytes, bool end);
  void push(const std::shared_ptr<Peer>& peer, std::string bytes);
};

asio::awaitable<void> FakeDaemon::State::accept_loop() {
  for (;;) {
    auto [error, socket] = co_await acceptor.async_accept(use_tuple);
    if (error) {
      if (error == asio::error::operation_aborted || !acceptor.is_open()) co_return;
      continue;
    }
    Script script;
    std::size_t index = 0;
    update([&] {
      if (queue.empty()) {
        script = default_script;
      } else {
        script = std::move(queue.front());
        queue.pop_front();
      }
      index = received.size();
      received.emplace_back();
      ++open;
    });
    auto peer = std::make_shared<Peer>(std::move(socket), index);
    peers.push_back(peer);
    asio::co_spawn(context, serve(peer, std::move(script)), asio::detached);
  }
}

asio::awaitable<bool> FakeDaemon::State::read_line(Peer& peer, std::string& line) {
  for (;;) {
    if (auto got = peer.reader.take_line()) {
      line.assign(*got);
      update([&] { lines.push_back(line); });
      co_return true;
    }
    auto space = peer.reader.prepare();
    auto [error, count] =
        co_await peer.socket.async_read_some(asio::buffer(space.data(), space.size()), use_tuple);
    if (count > 0) {
      update([&] { received[peer.index].append(space.data(), count); });
      peer.reader.commit(count);
    }
    if (error) co_return false;
  }
}

asio::awaitable<bool> FakeDaemon::State::send(Peer& peer, std::string_view bytes) {
  auto [error, count] =
      co_await asio::async_write(peer.socket, asio::buffer(bytes.data(), bytes.size()), use_tuple);
  co_return !error;
}

asio::awaitable<void> FakeDaemon::State::hold(Peer& peer) {
  std::string line;
  while (co_await read_line(peer, line)) {
  }
}

asio::awaitable<void> FakeDaemon::State::serve(std::shared_ptr<Peer> peer, Script script) {
  for (const auto& step : script.steps()) {
    bool go_on = true;
    switch (step.kind) {
      case Kind::ReadLine: {
        std::string line;
        go_on = co_await read_line(*peer, line);
        // A scripted subscription receives notify_changed() frames like a served one.
        if (go_on && !peer->subscriber) {
          auto request = proto::decode_request(line);
          if (request && std::holds_alternative<proto::request::Subscribe>(*request)) {
            peer->subscriber = true;
            update([&] { ++subscribers; });
          }
        }
        break;
      }
      case Kind::Send:
        go_on = co_await send(*peer, step.bytes);
        break;
      case Kind::Delay: {
        asio::steady_timer timer(context, step.pause);
        co_await timer.async_wait(use_tuple);
        break;
      }
      case Kind::Close:
        go_on = false;
        break;
      case Kind::Hold:
        co_await hold(*peer);
        break;
      case Kind::History:
        co_await serve_history(*peer);
        break;
    }
    if (!go_on || !peer->socket.is_open()) break;
  }
  std::error_code ignored;
  peer->socket.shutdown(stream_protocol::socket::shutdown_both, ignored);
  peer->socket.close(ignored);
  std::erase(peers, peer);
  update([&] {
    --open;
    if (peer->subscriber) --subscribers;
    if (peer->lease) --leases;
  });
}

asio::awaitable<void> FakeDaemon::State::serve_history(Peer& peer) {
  std::string line;
  while (co_await read_line(peer, line)) {
    auto reply = answer(line, peer);
    if (peer.subscriber) {
      // The subscription's frames come through the outbox from now on.
      co_await hold(peer);
      co_return;
    }
    if (!co_await send(peer, reply)) co_return;
    if (peer.lease) {
      co_await hold(peer);
      co_return;
    }
  }
}

std::string FakeDaemon::State::answer(std::string_view line, Peer& peer) {
  auto request = proto::decode_request(line);
  if (!request) return proto::encode_response(proto::response::Error{request.error()});
  return std::visit(
      [&](auto& req) -> std::string {
        using T = std::decay_t<decltype(req)>;
        if constexpr (std::is_same_v<T, proto::request::Ping>) {
          std::lock_guard lock(mutex);
          return proto::encode_response(proto::response::Pong{pong_version});
        } else if constexpr (std::is_same_v<T, proto::request::Lease>) {
          peer.lease = true;
          update([&] { ++leases; });
          return proto::encode_response(proto::response::Ack{});
        } else if constexpr (std::is_same_v<T, proto::request::Subscribe>) {
          peer.subscriber = true;
          update([&] { ++subscribers; });
          return {};
        } else if constexpr (std::is_same_v<T, proto::request::ClipboardHistory>) {
          return answer_history(std::move(req.request));
        } else if constexpr (std::is_same_v<T, proto::request::Pause> ||
                             std::is_same_v<T, proto::request::Resume> ||
                             std::is_same_v<T, proto::request::Status>) {
          return answer_recording(req);
        } else if constexpr (std::is_same_v<T, proto::request::Paste>) {
          bool known = false;
          {
            std::lock_guard lock(mutex);
            known = std::any_of(entries.begin(), entries.end(),
                                [&](const ClipboardEntry& e) { return e.id == req.id; });
          }
          if (!known) {
            return proto::encode_response(
                proto::response::Error{fmt::format("no entry with id {}", req.id)});
          }
          answer_history(proto::history::Copy{req.id});
          update([&] { pastes.push_back(req.id); });
          return proto::encode_response(proto::response::Ack{});
        } else {
          static_assert(kUnanswered<T>, "the fake daemon has no answer for this request");
        }
      },
      *request);
}

template <class Control>
std::string FakeDaemon::State::answer_recording([[maybe_unused]] const Control& request) {
  std::lock_guard lock(mutex);
  const auto now = std::chrono::duration_cast<std::chrono::seconds>(
                       std::chrono::system_clock::now().time_since_epoch())
                       .count();
  if constexpr (std::is_same_v<Control, proto::request::Pause>) {
    paused = true;
    paused_until.reset();
    if (request.seconds) paused_until = now + *request.seconds;
  } else if constexpr (std::is_same_v<Control, proto::request::Resume>) {
    paused = false;
  }
  if (paused && paused_until && *paused_until <= now) paused = false;
  proto::response::Status status;
  status.recording = !paused;
  if (paused) status.paused_until = paused_until;
  status.port = "none";
  status.entries = static_cast<std::int64_t>(entries.size());
  return proto::encode_response(status);
}

std::string FakeDaemon::State::answer_history(proto::ClipboardHistoryRequest request) {
  namespace h = proto::history;
  std::string reason;
  std::string reply;
  update([&] {
    auto find = [&](std::int64_t id) {
      return std::find_if(entries.begin(), entries.end(),
                          [id](const ClipboardEntry& e) { return e.id == id; });
    };
    auto unknown = [](std::int64_t id) {
      return history_line(h::Error{fmt::format("no entry with id {}", id)});
    };
    std::visit(
        [&](auto& req) {
          using T = std::decay_t<decltype(req)>;
          if constexpr (std::is_same_v<T, h::List>) {
            reply = history_line(listed(entries, req));
          } else if constexpr (std::is_same_v<T, h::Copy>) {
            auto it = find(req.id);
            if (it == entries.end()) {
              reply = unknown(req.id);
              return;
            }
            std::rotate(entries.begin(), it, it + 1);  // the copied entry becomes the newest
            copies.push_back({req.id});
            reason = "copied";
            reply = history_line(h::Ok{});
          } else if constexpr (std::is_same_v<T, h::CopyMany>) {
            for (auto id : req.ids) {
              if (find(id) == entries.end()) {
                reply = unknown(id);
                return;
              }
            }
            copies.push_back(req.ids);
            reason = "copied";
            reply = history_line(h::Ok{});
          } else if constexpr (std::is_same_v<T, h::Pin>) {
            auto it = find(req.id);
            if (it == entries.end()) {
              reply = unknown(req.id);
              return;
            }
            it->pinned = req.pinned;
            reason = "pinned";
            reply = history_line(h::Ok{});
          } else if constexpr (std::is_same_v<T, h::Remove>) {
            auto it = find(req.id);
            if (it == entries.end()) {
              reply = unknown(req.id);
              return;
            }
            entries.erase(it);
            reason = "removed";
            reply = history_line(h::Ok{});
          } else if constexpr (std::is_same_v<T, h::Clear>) {
            std::erase_if(entries, [](const ClipboardEntry& e) { return !e.pinned; });
            reason = "cleared";
            reply = history_line(h::Ok{});
          } else if constexpr (std::is_same_v<T, h::Get>) {
            auto it = find(req.id);
            if (it == entries.end()) {
              reply = unknown(req.id);
              return;
            }
            reply = history_line(h::Entry{*it});
          } else {
            static_assert(kUnanswered<T>, "the fake daemon has no answer for this history request");
          }
        },
        request);
  });
  if (!reason.empty()) broadcast(changed_line(reason), false);
  return reply;
}

void FakeDaemon::State::broadcast(const std::string& bytes, bool end) {
  for (const auto& peer : peers) {
    if (!peer->subscriber) continue;
    if (end) peer->close_after_drain = true;
    push(peer, bytes);
  }
}

void FakeDaemon::State::push(const std::shared_ptr<Peer>& peer, std::string bytes) {
  peer->outbox.push_back(std::move(bytes));
  if (peer->writing) return;
  peer->writing = true;
  asio::co_spawn(
      context,
      [](State* self, std::shared_ptr<Peer> target) -> asio::awaitable<void> {
        while (!target->outbox.empty()) {
          std::string next = std::move(target->outbox.front());
          target->outbox.pop_front();
          if (!co_await self->send(*target, next)) break;
        }
        target->writing = false;
        if (target->close_after_drain) {
          std::error_code ignored;
          target->socket.shutdown(stream_protocol::socket::shutdown_both, ignored);
          target->socket.close(ignored);
        }
      }(this, peer),
      asio::detached);
}

FakeDaemon::FakeDaemon() : FakeDaemon(bw::infra::daemon_socket_path()) {}

FakeDaemon::FakeDaemon(std::filesystem::path socket_path) : state_(std::make_shared<State>()) {
  auto& st = *state_;
  st.path = std::move(socket_path);
  std::error_code ignored;
  std::filesystem::create_directories(st.path.parent_path(), ignored);
  std::filesystem::remove(st.path, ignored);
  // Throwing here is fine: a test without its daemon cannot go on.
  st.acceptor.open(stream_protocol());
  st.acceptor.bind(stream_protocol::endpoint(st.path.native()));
  st.acceptor.listen();
  asio::co_spawn(st.context, st.accept_loop(), asio::detached);
  st.thread = std::thread([&st] { st.context.run(); });
}

FakeDaemon::~FakeDaemon() {
  stop();
}

const std::filesystem::path& FakeDaemon::socket_path() const noexcept {
  return state_->path;
}

void FakeDaemon::stop() {
  auto& st = *state_;
  if (st.stopped) return;
  st.stopped = true;
  std::promise<void> closed;
  asio::post(st.context, [&st, &closed] {
    std::error_code ignored;
    st.acceptor.close(ignored);
    for (const auto& peer : st.peers) {
      peer->socket.shutdown(stream_protocol::socket::shutdown_both, ignored);
      peer->socket.close(ignored);
    }
    closed.set_value();
  });
  closed.get_future().wait();
  // Let the connection tasks see their closed sockets and finish before the thread ends.
  {
    std::unique_lock lock(st.mutex);
    st.changed.wait_for(lock, 2s, [&st] { return st.open == 0; });
  }
  st.context.stop();
  st.thread.join();
  std::error_code ignored;
  std::filesystem::remove(st.path, ignored);
}

void FakeDaemon::push_script(Script script) {
  state_->update([&] { state_->queue.push_back(std::move(script)); });
}

void FakeDaemon::set_default_script(Script script) {
  state_->update([&] { state_->default_script = std::move(script); });
}

void FakeDaemon::set_entries(std::vector<ClipboardEntry> entries) {
  state_->update([&] { state_->entries = std::move(entries); });
}

std::vector<ClipboardEntry> FakeDaemon::entries() const {
  std::lock_guard lock(state_->mutex);
  return state_->entries;
}

void FakeDaemon::add_entry(ClipboardEntry entry) {
  state_->update([&] { state_->entries.insert(state_->entries.begin(), std::move(entry)); });
  notify_changed("captured");
}

void FakeDaemon::notify_changed(std::string_view reason) {
  send_to_subscribers(changed_line(reason));
}

void FakeDaemon::send_to_subscribers(std::string bytes) {
  asio::post(state_->context,
             [st = state_.get(), bytes = std::move(bytes)] { st->broadcast(bytes, false); });
}

void FakeDaemon::end_subscriptions() {
  asio::post(state_->context, [st = state_.get()] {
    st->broadcast(proto::encode_response(proto::response::End{}), true);
  });
}

void FakeDaemon::set_pong_version(std::uint32_t version) {
  state_->update([&] { state_->pong_version = version; });
}

std::vector<std::vector<std::int64_t>> FakeDaemon::copies() const {
  std::lock_guard lock(state_->mutex);
  return state_->copies;
}

std::vector<std::int64_t> FakeDaemon::pastes() const {
  std::lock_guard lock(state_->mutex);
  return state_->pastes;
}

std::size_t FakeDaemon::connection_count() const {
  std::lock_guard lock(state_->mutex);
  return state_->received.size();
}

std::size_t FakeDaemon::open_connections() const {
  std::lock_guard lock(state_->mutex);
  return state_->open;
}

std::size_t FakeDaemon::subscriber_count() const {
  std::lock_guard lock(state_->mutex);
  return state_->subscribers;
}

std::size_t FakeDaemon::lease_count() const {
  std::lock_guard lock(state_->mutex);
  return state_->leases;
}

std::string FakeDaemon::received(std::size_t index) const {
  std::lock_guard lock(state_->mutex);
  return index < state_->received.size() ? state_->received[index] : std::string();
}

std::vector<std::string> FakeDaemon::lines() const {
  std::lock_guard lock(state_->mutex);
  return state_->lines;
}

bool FakeDaemon::wait_until(const std::function<bool()>& condition,
                            std::chrono::milliseconds timeout) const {
  // The condition may call the public getters, which take the lock themselves, so it is checked
  // unlocked after every wake-up.
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  for (;;) {
    if (condition()) return true;
    std::unique_lock lock(state_->mutex);
    if (state_->changed.wait_until(lock, std::min(deadline, std::chrono::steady_clock::now() +
                                                                20ms)) == std::cv_status::timeout &&
        std::chrono::steady_clock::now() >= deadline) {
      lock.unlock();
      return condition();
    }
  }
}

bool FakeDaemon::wait_for_connections(std::size_t count, std::chrono::milliseconds timeout) const {
  return wait_until([&] { return connection_count() >= count; }, timeout);
}

bool FakeDaemon::wait_for_lines(std::size_t count, std::chrono::milliseconds timeout) const {
  return wait_until([&] { return lines().size() >= count; }, timeout);
}

bool FakeDaemon::wait_for_subscribers(std::size_t count, std::chrono::milliseconds timeout) const {
  return wait_until([&] { return subscriber_count() >= count; }, timeout);
}

ClipboardEntry text_entry(std::int64_t id, std::string text, bool pinned) {
  ClipboardEntry entry;
  entry.id = id;
  entry.kind = proto::EntryKind::Text;
  entry.text = std::move(text);
  entry.created_at = 1765600000 + id;
  entry.pinned = pinned;
  entry.seq = id;
  return entry;
}

ClipboardEntry image_entry(std::int64_t id, std::string image_path, std::int64_t width,
                           std::int64_t height, bool pinned) {
  ClipboardEntry entry;
  entry.id = id;
  entry.kind = proto::EntryKind::Image;
  entry.image_path = std::move(image_path);
  entry.width = width;
  entry.height = height;
  entry.created_at = 1765600000 + id;
  entry.pinned = pinned;
  entry.seq = id;
  return entry;
}

ClipboardEntry files_entry(std::int64_t id, std::vector<std::string> paths, bool pinned) {
  ClipboardEntry entry;
  entry.id = id;
  entry.kind = proto::EntryKind::Files;
  entry.file_sizes = std::vector<std::int64_t>(paths.size(), 0);
  entry.file_is_dir = std::vector<bool>(paths.size(), false);
  entry.file_paths = std::move(paths);
  entry.created_at = 1765600000 + id;
  entry.pinned = pinned;
  entry.seq = id;
  return entry;
}

}  // namespace bw::client::testing
