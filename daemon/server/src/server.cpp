// The socket server on Asio: one coroutine per connection on its own strand. Requests are read
// line by line; answers and stream frames go through one bounded outbox per connection, so a
// slow reader only ever costs its own connection.
#include "bw/daemon/server.hpp"

#include <fmt/format.h>
#include <malloc.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <asio.hpp>
#include <asio/experimental/as_tuple.hpp>
#include <atomic>
#include <csignal>
#include <deque>
#include <system_error>
#include <thread>

#include "bw/infra/crash_reporter.hpp"
#include "bw/infra/log.hpp"
#include "bw/protocol/codec.hpp"
#include "pause_end.hpp"
#include "quiet_trim.hpp"

namespace bw::daemon {
namespace {

using asio::awaitable;
using asio::local::stream_protocol;
constexpr auto use_nothrow = asio::experimental::as_tuple(asio::use_awaitable);
using Strand = asio::strand<asio::io_context::executor_type>;

std::string error_line(std::string message) {
  return protocol::encode_response(protocol::response::Error{std::move(message)});
}

std::string event_line(ChangeReason reason) {
  return protocol::encode_response(
      protocol::response::Event{protocol::event::ClipboardChanged{reason_text(reason)}});
}

struct Counters {
  std::atomic<std::size_t> connections{0};
  std::atomic<std::size_t> leases{0};
  std::atomic<std::size_t> subscribers{0};
};

class Connection : public std::enable_shared_from_this<Connection> {
 public:
  Connection(stream_protocol::socket socket, const ServerConfig& config, HistoryService& history,
             ChangeFeed& feed, Counters& counters, QuietTrim& trim, PauseEnd& pause_end,
             asio::thread_pool& typing)
      : socket_(std::move(socket)),
        timer_(socket_.get_executor()),
        config_(config),
        history_(history),
        feed_(feed),
        counters_(counters),
        trim_(trim),
        pause_end_(pause_end),
        typing_(typing) {
    ++counters_.connections;
  }

  ~Connection() {
    if (feed_id_) {
      feed_.unsubscribe(*feed_id_);
      --counters_.subscribers;
    }
    if (lease_app_) {
      --counters_.leases;
      infra::log_info(
          "rs", fmt::format("lease of {} ended ({} held)", *lease_app_, counters_.leases.load()));
    }
    --counters_.connections;
  }

  auto executor() { return socket_.get_executor(); }

  awaitable<void> serve() {
    if (!peer_allowed()) co_return;
    std::string buffer;
    for (;;) {
      waiting_ = true;
      arm_idle_timer();
      auto [ec, n] = co_await asio::async_read_until(
          socket_, asio::dynamic_buffer(buffer, config_.max_line_bytes + 1), '\n', use_nothrow);
      waiting_ = false;
      timer_.cancel();
      if (timed_out_) {
        send(error_line("closing an idle connection"));
        close_after_flush();
        break;
      }
      if (ec == asio::error::not_found) {
        send(error_line(fmt::format("request line longer than {} bytes", config_.max_line_bytes)));
        close_after_flush();
        break;
      }
      if (ec) {
        // End of the client's writing (or an error): answers still queued are delivered.
        close_after_flush();
        break;
      }
      std::string_view line(buffer.data(), n);
      handle_line(line);
      trim_.note_work();
      buffer.erase(0, n);
      if (closed_) break;
    }
  }

 private:
  bool peer_allowed() {
    ucred cred{};
    socklen_t len = sizeof(cred);
    if (::getsockopt(socket_.native_handle(), SOL_SOCKET, SO_PEERCRED, &cred, &len) != 0) {
      infra::log_error("rs", "cannot read the credentials of a client; refused");
      close_now();
      return false;
    }
    if (cred.uid != ::geteuid()) {
      infra::log_line("warn", "rs",
                      fmt::format("refused a client of user {} (pid {})", cred.uid, cred.pid));
      close_now();
      return false;
    }
    return true;
  }

  // The idle time-out runs only while the daemon waits for a request and has nothing left to
  // write: an answer still going out to a slow reader is never cut.
  void arm_idle_timer() {
    if (!waiting_ || writing_ || lease_app_ || feed_id_ || closed_) return;
    timed_out_ = false;
    timer_.expires_after(config_.idle_timeout);
    timer_.async_wait([self = shared_from_this()](std::error_code ec) {
      if (ec || self->writing_ || !self->waiting_) return;
      self->timed_out_ = true;
      std::error_code ignored;
      self->socket_.cancel(ignored);
    });
  }

  void handle_line(std::string_view line) {
    // A blank line carries no request.
    if (line.find_first_not_of(" \t\r\n") == std::string_view::npos) return;
    auto request = protocol::decode_request(line);
    if (!request) {
      send(error_line(request.error()));
      return;
    }
    std::visit([&](auto& r) { handle(r); }, *request);
  }

  void handle(const protocol::request::Ping&) {
    send(protocol::encode_response(protocol::response::Pong{kDaemonVersion}));
  }

  void handle(const protocol::request::Lease& lease) {
    if (!lease_app_) {
      lease_app_ = lease.app;
      ++counters_.leases;
      infra::log_info(
          "rs", fmt::format("lease granted to {} ({} held)", lease.app, counters_.leases.load()));
    }
    send(protocol::encode_response(protocol::response::Ack{}));
  }

  void handle(const protocol::request::Subscribe&) {
    if (feed_id_) return;
    std::weak_ptr<Connection> weak = weak_from_this();
    auto executor = socket_.get_executor();
    // Called on the thread that changed the history: hand the frame to this connection's strand.
    feed_id_ = feed_.subscribe([weak, executor](ChangeReason reason) {
      asio::post(executor, [weak, reason] {
        if (auto self = weak.lock()) self->send(event_line(reason));
      });
    });
    ++counters_.subscribers;
  }

  void handle(const protocol::request::ClipboardHistory& request) {
    std::string answer;
    try {
      answer = protocol::encode_response(
          protocol::response::ClipboardHistory{history_.handle(request.request)});
    } catch (...) {
      infra::report_panic(std::current_exception());
      answer = error_line("internal error while answering the request");
    }
    send(std::move(answer));
  }

  // The recording control: answered with the state after it.
  void handle(const protocol::request::Pause& pause) {
    answer_recording(history_.pause(pause.seconds));
  }
  void handle(const protocol::request::Resume&) { answer_recording(history_.resume()); }
  void handle(const protocol::request::Status&) { answer_recording(history_.status()); }

  // Typing waits for the user to let go of the keys that ran the command (up to a second), so it
  // runs on a thread of its own; one paste at a time, in the order they came.
  void handle(const protocol::request::Paste& paste) {
    asio::post(typing_, [self = shared_from_this(), id = paste.id] {
      std::string answer;
      try {
        answer = protocol::encode_response(self->history_.paste(id));
      } catch (...) {
        infra::report_panic(std::current_exception());
        answer = error_line("internal error while answering the request");
      }
      asio::post(self->executor(),
                 [self, answer = std::move(answer)]() mutable { self->send(std::move(answer)); });
    });
  }

  void answer_recording(const protocol::Response& answer) {
    pause_end_.watch(answer);
    send(protocol::encode_response(answer));
  }

  void send(std::string line) {
    if (closed_) return;
    // One answer always goes out whatever its size ("get" of a huge text); behind it the bytes
    // waiting for this client are bounded, not only their lines.
    if (outbox_.size() >= config_.max_queued_lines ||
        (queued_bytes_ > 0 && queued_bytes_ + line.size() > config_.max_queued_bytes)) {
      infra::log_line("warn", "rs", "dropped a client that stopped reading its answers");
      close_now();
      return;
    }
    queued_bytes_ += line.size();
    outbox_.push_back(std::move(line));
    if (!writing_) {
      writing_ = true;
      timer_.cancel();
      asio::co_spawn(
          socket_.get_executor(), [self = shared_from_this()] { return self->write_all(); },
          asio::detached);
    }
  }

  awaitable<void> write_all() {
    while (!outbox_.empty() && !closed_) {
      // Everything queued goes out in one write.
      std::string batch;
      while (!outbox_.empty()) {
        batch += outbox_.front();
        outbox_.pop_front();
      }
      auto [ec, n] = co_await asio::async_write(socket_, asio::buffer(batch), use_nothrow);
      queued_bytes_ -= std::min(queued_bytes_, batch.size());
      if (batch.size() >= kTrimAfterBytes) {
        // A large answer leaves the heap with free pages the daemon may not need again for a
        // long time: hand them back to the system.
        std::string().swap(batch);
        ::malloc_trim(0);
      }
      if (ec) {
        close_now();
        break;
      }
    }
    writing_ = false;
    if (closing_) {
      close_now();
    } else {
      arm_idle_timer();
    }
  }

  void close_after_flush() {
    closing_ = true;
    if (!writing_) close_now();
  }

  void close_now() {
    if (closed_) return;
    closed_ = true;
    outbox_.clear();
    queued_bytes_ = 0;
    std::error_code ignored;
    timer_.cancel();
    socket_.shutdown(stream_protocol::socket::shutdown_both, ignored);
    socket_.close(ignored);
  }

  stream_protocol::socket socket_;
  asio::steady_timer timer_;
  const ServerConfig& config_;
  HistoryService& history_;
  ChangeFeed& feed_;
  Counters& counters_;
  QuietTrim& trim_;
  PauseEnd& pause_end_;
  asio::thread_pool& typing_;
  static constexpr std::size_t kTrimAfterBytes = std::size_t{1} << 20;
  std::deque<std::string> outbox_;
  std::size_t queued_bytes_ = 0;  // in the outbox and in the write under way
  bool waiting_ = false;          // reading the next request
  bool writing_ = false;
  bool closing_ = false;
  bool closed_ = false;
  bool timed_out_ = false;
  std::optional<std::string> lease_app_;
  std::optional<std::uint64_t> feed_id_;
};

// The caller holds the instance lock: a socket file at the path was left by a daemon that died.
Status bind_listening(stream_protocol::acceptor& acceptor, const std::filesystem::path& path) {
  std::error_code ec;
  struct stat st {};
  if (::lstat(path.c_str(), &st) == 0) {
    if (!S_ISSOCK(st.st_mode)) {
      return fail(fmt::format("{} exists and is not a socket; not replacing it", path.string()));
    }
    std::filesystem::remove(path, ec);
  }
  acceptor.open(stream_protocol(), ec);
  if (!ec) {
    // Created owner-only from the start, so no other user can connect in between.
    const mode_t old_mask = ::umask(0077);
    acceptor.bind(stream_protocol::endpoint(path.string()), ec);
    ::umask(old_mask);
  }
  if (!ec) acceptor.listen(asio::socket_base::max_listen_connections, ec);
  if (ec) return fail(fmt::format("cannot listen on {}: {}", path.string(), ec.message()));
  std::filesystem::permissions(
      path, std::filesystem::perms::owner_read | std::filesystem::perms::owner_write,
      std::filesystem::perm_options::replace, ec);
  return {};
}

}  // namespace

struct Server::Impl {
  Impl(ServerConfig c, HistoryService& h, ChangeFeed& f)
      : config(std::move(c)),
        history(h),
        feed(f),
        acceptor(io),
        signals(io),
        trim(io, config.trim_when_quiet_for),
        pause_end(io, history),
        feed_id(feed.subscribe([this](ChangeReason) { trim.note_work(); })) {
    // A timed pause kept from before a restart ends on time too.
    pause_end.watch(history.status());
  }
  ~Impl() { feed.unsubscribe(feed_id); }

  awaitable<void> accept_loop() {
    asio::steady_timer pause(io);
    bool failing = false;
    for (;;) {
      auto [ec, socket] = co_await acceptor.async_accept(asio::make_strand(io), use_nothrow);
      if (ec) {
        if (ec == asio::error::operation_aborted || !acceptor.is_open()) co_return;
        // Out of descriptors and the like: the waiting client stays queued and accept would fail
        // again at once, so note it once and retry after a pause instead of spinning.
        if (!failing) infra::log_error("rs", fmt::format("accept failed: {}", ec.message()));
        failing = true;
        pause.expires_after(std::chrono::milliseconds(100));
        co_await pause.async_wait(use_nothrow);
        continue;
      }
      if (failing) infra::log_info("rs", "accepting clients again");
      failing = false;
      auto connection = std::make_shared<Connection>(std::move(socket), config, history, feed,
                                                     counters, trim, pause_end, typing);
      asio::co_spawn(
          connection->executor(), [connection] { return connection->serve(); }, asio::detached);
    }
  }

  ServerConfig config;
  HistoryService& history;
  ChangeFeed& feed;
  Counters counters;
  asio::io_context io;
  stream_protocol::acceptor acceptor;
  asio::signal_set signals;
  // Captures and copies of the history as well as requests count as work.
  QuietTrim trim;
  PauseEnd pause_end;
  std::uint64_t feed_id;
  std::atomic<bool> stopped{false};
  // Where pastes are typed; ends before the I/O context, which its answers go through.
  asio::thread_pool typing{1};
};

Server::Server(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}

Result<std::unique_ptr<Server>> Server::start(ServerConfig config, HistoryService& history,
                                              ChangeFeed& feed) {
  auto impl = std::make_unique<Impl>(std::move(config), history, feed);
  const auto& path = impl->config.socket_path;
  std::error_code ec;
  if (impl->config.listen_fd >= 0) {
    impl->acceptor.assign(stream_protocol(), impl->config.listen_fd, ec);
    if (ec)
      return fail(fmt::format("cannot take over the socket {}: {}", path.string(), ec.message()));
  } else if (auto bound = bind_listening(impl->acceptor, path); !bound) {
    return fail(bound.error());
  }
  asio::co_spawn(impl->io, impl->accept_loop(), asio::detached);
  if (impl->config.stop_on_signals) {
    impl->signals.add(SIGTERM);
    impl->signals.add(SIGINT);
    impl->signals.async_wait([raw = impl.get()](std::error_code e, int signal) {
      if (e) return;
      infra::log_info("rs", fmt::format("signal {} received; stopping", signal));
      raw->io.stop();
    });
  }
  return std::unique_ptr<Server>(new Server(std::move(impl)));
}

Server::~Server() {
  stop();
  std::error_code ec;
  impl_->acceptor.close(ec);
  if (impl_->config.listen_fd < 0) std::filesystem::remove(impl_->config.socket_path, ec);
}

void Server::run() {
  const std::size_t extra = impl_->config.threads > 1 ? impl_->config.threads - 1 : 0;
  std::vector<std::thread> workers;
  auto work = [this] {
    for (;;) {
      try {
        impl_->io.run();
        return;
      } catch (...) {
        // A handler that threw: report it and keep serving.
        infra::report_panic(std::current_exception());
      }
    }
  };
  for (std::size_t i = 0; i < extra; ++i) workers.emplace_back(work);
  work();
  for (auto& t : workers) t.join();
}

void Server::stop() noexcept {
  impl_->io.stop();
}

}  // namespace bw::daemon
