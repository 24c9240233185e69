// Connecting, one exchange, and the one-shot history exchange against the test double on a real
// Unix socket: exact request bytes and every failure text.
#include "exchange.hpp"

#include <dlfcn.h>
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <atomic>
#include <cstring>
#include <future>

#include "bw/client/recording.hpp"
#include "bw/client/testing/fake_daemon.hpp"
#include "bw/protocol/codec.hpp"
#include "bw/testing/unprivileged.hpp"
#include "connection.hpp"
#include "support.hpp"

namespace {

// Connection attempts of this test program to Unix sockets that failed.
std::atomic<int> g_failed_unix_connects{0};

}  // namespace

// Every connect() of this test program passes here on its way to the C library, so that a test
// sees the client turned away before it lets a daemon come up.
extern "C" int connect(int fd, const sockaddr* address, socklen_t length) {
  using Connect = int (*)(int, const sockaddr*, socklen_t);
  static const auto real = reinterpret_cast<Connect>(::dlsym(RTLD_NEXT, "connect"));
  const int result = real(fd, address, length);
  if (result != 0 && address->sa_family == AF_UNIX) ++g_failed_unix_connects;
  return result;
}

namespace bw::client {
namespace {

namespace proto = bw::protocol;
using testing::FakeDaemon;
using testing::Script;
using namespace test;

constexpr char kMissingSocket[] = "No such file or directory (os error 2)";

class Exchange : public ClientTest {
 protected:
  HistoryConfig quick() {
    HistoryConfig config;
    config.connect.timeout = 300ms;
    config.answer_timeout = 2s;
    return config;
  }
  Runtime runtime_;
};

TEST_F(Exchange, PingIsThirteenBytesAndALineFeed) {
  FakeDaemon daemon;
  auto answer = run(runtime_, []() -> asio::awaitable<bw::Result<proto::Response>> {
    auto conn = co_await connect_daemon();
    if (!conn) co_return bw::fail(io_error_text(conn.error()));
    proto::Request ping = proto::request::Ping{};
    co_return co_await round_trip(*conn, std::move(ping));
  }());
  ASSERT_TRUE(answer) << answer.error();
  EXPECT_EQ(*answer, proto::Response(proto::response::Pong{5}));
  ASSERT_TRUE(daemon.wait_until([&] { return daemon.open_connections() == 0; }));
  EXPECT_EQ(daemon.received(0), "{\"op\":\"ping\"}\n");
}

TEST_F(Exchange, HistoryFailureTexts) {
  const std::string not_json = "hello there";
  const std::string not_utf8 = "{\"ok\":\"error\",\"message\":\"\xff\"}";
  struct Case {
    Script script;
    std::string expected;
  } cases[] = {
      {Script().read_line().close(), "daemon closed the connection"},
      {Script::answer(R"({"ok":"ack"})"), "unexpected response to clipboard_history: Ack"},
      {Script::answer(R"({"ok":"pong","version":4})"),
       "unexpected response to clipboard_history: Pong { version: 4 }"},
      {Script::answer(R"({"ok":"error","message":"store is locked"})"), "store is locked"},
      {Script::answer(not_json), proto::decode_response(not_json).error()},
      {Script::answer(not_utf8), std::string(proto::kInvalidUtf8Text)},
      {Script::answer(R"({"ok":"hello"})"), proto::decode_response(R"({"ok":"hello"})").error()},
  };
  FakeDaemon daemon;
  for (auto& c : cases) daemon.push_script(c.script);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.expected);
    auto answer = run(runtime_, clipboard_history(proto::history::Copy{42}, quick()));
    ASSERT_FALSE(answer);
    EXPECT_EQ(answer.error(), c.expected);
  }
}

// The recording control's answer belongs to bwclip's requests: the window's exchanges, the
// history requests and the relay alike, refuse it as a kind they do not know.
TEST_F(Exchange, StatusAnswerIsUnknownToTheWindowAndKnownToTheControl) {
  const std::string status =
      R"({"ok":"status","recording":false,"paused_until":null,"port":"none","display":"",)"
      R"("entries":2})";
  FakeDaemon daemon;
  daemon.push_script(Script::answer(status));
  daemon.push_script(Script::answer(status));
  auto window = run(runtime_, clipboard_history(proto::history::List{}, quick()));
  ASSERT_FALSE(window);
  EXPECT_EQ(window.error(), "invalid response: unknown \"ok\" value \"status\"");
  auto control = blocking::recording_status(runtime_, quick());
  ASSERT_TRUE(control) << control.error();
  EXPECT_EQ(*control, (proto::response::Status{false, std::nullopt, "none", "", 2}));
}

TEST_F(Exchange, FirstOfSeveralLinesAndALastLineWithoutLineFeed) {
  FakeDaemon daemon;
  daemon.push_script(
      Script().read_line().send("{\"ok\":\"clipboard_history\",\"cliphist\":\"ok\"}\n{\"ok\":"
                                "\"error\",\"message\":\"second\"}\n"));
  daemon.push_script(
      Script().read_line().send(R"({"ok":"clipboard_history","cliphist":"ok"})").close());
  for (int i = 0; i < 2; ++i) {
    auto answer = run(runtime_, clipboard_history(proto::history::Clear{}, quick()));
    ASSERT_TRUE(answer) << answer.error();
    EXPECT_EQ(*answer, proto::ClipboardHistoryResponse(proto::history::Ok{}));
  }
}

TEST_F(Exchange, UnavailableAfterTheConnectTimeOut) {
  const auto start = std::chrono::steady_clock::now();
  auto answer = run(runtime_, clipboard_history(proto::history::Clear{}, quick()));
  const auto took = std::chrono::steady_clock::now() - start;
  ASSERT_FALSE(answer);
  EXPECT_EQ(answer.error(), std::string("daemon unavailable: ") + kMissingSocket);
  EXPECT_GE(took, 300ms);
}

TEST_F(Exchange, UnavailableAfterFiveSecondsByDefault) {
  const auto start = std::chrono::steady_clock::now();
  auto answer = run(runtime_, clipboard_history(proto::history::Clear{}));
  const auto took = std::chrono::steady_clock::now() - start;
  ASSERT_FALSE(answer);
  EXPECT_EQ(answer.error(), std::string("daemon unavailable: ") + kMissingSocket);
  EXPECT_GE(took, 5s);
}

TEST_F(Exchange, ConnectsToADaemonThatComesUpWhileRetrying) {
  std::optional<FakeDaemon> daemon;
  const int failed_before = g_failed_unix_connects;
  auto answer = std::async(std::launch::async, [&] {
    return run(runtime_, clipboard_history(proto::history::Clear{}));
  });
  // The daemon comes up only once the client was turned away.
  ASSERT_TRUE(eventually([&] { return g_failed_unix_connects > failed_before; }, 4s))
      << "the client never tried";
  daemon.emplace();
  auto result = answer.get();
  EXPECT_TRUE(result) << result.error();
}

TEST_F(Exchange, ASocketThatRefusesIsTheLastAttemptsError) {
  // A socket file nobody listens on.
  {
    FakeDaemon daemon;
    daemon.stop();
  }
  asio::io_context context;
  asio::local::stream_protocol::acceptor stale(
      context, asio::local::stream_protocol::endpoint(bw::infra::daemon_socket_path().native()));
  stale.close();
  auto answer = run(runtime_, clipboard_history(proto::history::Clear{}, quick()));
  ASSERT_FALSE(answer);
  EXPECT_EQ(answer.error(), "daemon unavailable: Connection refused (os error 111)");
}

TEST_F(Exchange, ASilentDaemonFailsTheRequestAfterTheAnswerTimeOut) {
  FakeDaemon daemon;
  daemon.push_script(Script().hold());
  auto config = quick();
  config.answer_timeout = 200ms;
  auto answer = run(runtime_, clipboard_history(proto::history::Clear{}, config));
  ASSERT_FALSE(answer);
  EXPECT_EQ(answer.error(), "daemon did not answer in time");
  // The request's connection is closed, so the double sees the client go.
  EXPECT_TRUE(daemon.wait_until([&] { return daemon.open_connections() == 0; }));
}

// A socket whose server is another user's program is never talked to: it would read every
// request and answer with a history of its own.
TEST_F(Exchange, ASocketServedByAnotherUserIsRefused) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to listen as another user";
  const int listener = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  ASSERT_GE(listener, 0);
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  const std::string path = bw::infra::daemon_socket_path().native();
  ASSERT_LT(path.size(), sizeof address.sun_path);
  std::memcpy(address.sun_path, path.c_str(), path.size() + 1);
  ASSERT_EQ(::bind(listener, reinterpret_cast<const sockaddr*>(&address), sizeof address), 0);
  // The kernel takes the listening user at listen().
  ASSERT_EQ(::seteuid(bw::testing::kUnprivilegedId), 0);
  const int listened = ::listen(listener, 4);
  ASSERT_EQ(::seteuid(0), 0);
  ASSERT_EQ(listened, 0);
  // One attempt: nothing accepts here, so retries would only fill the listen queue.
  auto text = run(runtime_, [](std::filesystem::path p) -> asio::awaitable<std::string> {
    auto conn = co_await connect_once(p);
    co_return conn ? std::string("connected") : io_error_text(conn.error());
  }(bw::infra::daemon_socket_path()));
  ::close(listener);
  EXPECT_EQ(text, "the daemon's socket is served by another user");
}

TEST_F(Exchange, ASocketPathTooLongIsAnError) {
  const std::filesystem::path path = root_.path() / std::string(200, 'x');
  auto text = run(runtime_, [](std::filesystem::path p) -> asio::awaitable<std::string> {
    auto conn = co_await connect_once(p);
    co_return conn ? std::string("connected") : io_error_text(conn.error());
  }(path));
  EXPECT_EQ(text, "File name too long (os error 36)");
}

}  // namespace
}  // namespace bw::client
