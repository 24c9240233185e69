// The clipboard change relay against the test double: events in order, how each subscription
// ends and what is logged, and subscribing again.
#include "bw/client/clipboard_relay.hpp"

#include <gtest/gtest.h>

#include "bw/client/testing/fake_daemon.hpp"
#include "bw/protocol/codec.hpp"
#include "support.hpp"

namespace bw::client {
namespace {

using testing::FakeDaemon;
using testing::Script;
using namespace test;
using Events = std::vector<std::pair<std::string, std::string>>;

std::string changed(std::string_view reason) {
  return R"({"ok":"event","event":"clipboard_changed","reason":")" + std::string(reason) + "\"}\n";
}

class Relay : public ClientTest {
 protected:
  Relay() {
    fast_.connect.timeout = 200ms;
    fast_.pause = 30ms;
  }
  RelayConfig fast_;
  std::shared_ptr<RecordingSink> sink_ = std::make_shared<RecordingSink>();
};

TEST_F(Relay, FramesInOneWriteBecomeEventsInOrder) {
  FakeDaemon daemon;
  daemon.push_script(Script()
                         .read_line()
                         .send(changed("captured") + changed("copied") +
                               R"({"ok":"event","event":"download_progress","percent":3})" + "\n" +
                               changed("") + changed("pinned \u00e9"))
                         .hold());
  Runtime runtime;
  start_clipboard_relay(runtime, sink_, fast_);
  ASSERT_TRUE(eventually([&] { return sink_->events().size() == 4; }));
  EXPECT_EQ(sink_->events(), (Events{{"clipboard://changed", "\"captured\""},
                                     {"clipboard://changed", "\"copied\""},
                                     {"clipboard://changed", "\"\""},
                                     {"clipboard://changed", "\"pinned \u00e9\""}}));
  EXPECT_EQ(daemon.received(0), "{\"op\":\"subscribe\",\"stream\":\"clipboard\"}\n");
  // Still subscribed: later frames arrive too.
  daemon.notify_changed("removed");
  ASSERT_TRUE(eventually([&] { return sink_->events().size() == 5; }));
  EXPECT_EQ(daemon.connection_count(), 1U);
}

TEST_F(Relay, HowASubscriptionEndsAndWhatIsLogged) {
  const std::string not_json = "{\"ok\":";
  struct Case {
    std::string frames;
    std::optional<std::string> logged;
  } cases[] = {
      {R"({"ok":"ack"})"
       "\n",
       "clipboard stream ended: unexpected stream frame: Ack"},
      {R"({"ok":"pong","version":5})"
       "\n",
       "clipboard stream ended: unexpected stream frame: Pong { version: 5 }"},
      {R"({"ok":"end"})"
       "\n",
       std::nullopt},
      {"", "clipboard stream ended: daemon closed during stream"},
      {R"({"ok":"error","message":"stream overflow"})"
       "\n",
       "clipboard stream ended: stream overflow"},
      {not_json + "\n",
       "clipboard stream ended: " + bw::protocol::decode_response(not_json).error()},
      {"\"\xff\"\n",
       std::string("clipboard stream ended: ") + std::string(bw::protocol::kInvalidUtf8Text)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.frames);
    std::filesystem::remove_all(bw::infra::log_dir());
    std::filesystem::create_directories(bw::infra::log_dir());
    auto sink = std::make_shared<RecordingSink>();
    FakeDaemon daemon;
    // A change before the ending frame still reaches the window.
    daemon.push_script(Script().read_line().send(changed("first") + c.frames).delay(20ms).close());
    daemon.set_default_script(Script().read_line().hold());
    {
      Runtime runtime;
      start_clipboard_relay(runtime, sink, fast_);
      // The relay subscribes again after its pause, and has the window reload: whatever changed
      // in between was never framed.
      ASSERT_TRUE(daemon.wait_for_subscribers(0) && daemon.wait_for_connections(2));
      ASSERT_TRUE(daemon.wait_for_lines(2));
      ASSERT_TRUE(eventually([&] { return sink->events().size() == 2; }));
    }
    EXPECT_EQ(sink->events(), (Events{{"clipboard://changed", "\"first\""},
                                      {"clipboard://changed", "\"resubscribed\""}}));
    const auto errors = logged("ERROR", "rs");
    if (c.logged) {
      EXPECT_EQ(errors, std::vector<std::string>{*c.logged});
      expect_errors({*c.logged});
    } else {
      EXPECT_TRUE(errors.empty());
    }
  }
}

TEST_F(Relay, WithoutADaemonEveryCycleLogsTheConnectFailure) {
  const std::string line =
      "daemon connect failed for clipboard: No such file or directory (os error 2)";
  std::optional<FakeDaemon> daemon;  // outlives the relay
  Runtime runtime;
  start_clipboard_relay(runtime, sink_, fast_);
  ASSERT_TRUE(eventually([&] { return logged("ERROR", "rs").size() >= 2; }));
  for (const auto& message : logged("ERROR", "rs")) EXPECT_EQ(message, line);
  expect_errors({line});
  // Once the daemon is there the relay subscribes, has the window catch up with what the daemon
  // holds, and relays.
  EXPECT_TRUE(sink_->events().empty());
  daemon.emplace();
  ASSERT_TRUE(daemon->wait_for_subscribers(1));
  daemon->notify_changed("captured");
  ASSERT_TRUE(eventually([&] { return sink_->events().size() == 2; }));
  EXPECT_EQ(sink_->events(), (Events{{"clipboard://changed", "\"resubscribed\""},
                                     {"clipboard://changed", "\"captured\""}}));
}

TEST_F(Relay, AToolSubscriptionReportsHowItEnded) {
  FakeDaemon daemon;
  daemon.push_script(Script()
                         .read_line()
                         .send(changed("a") + R"({"ok":"end"})"
                                              "\n")
                         .hold());
  daemon.push_script(Script().read_line().close());
  Runtime runtime;
  for (const auto& expected : {std::string(), std::string("daemon closed during stream")}) {
    std::promise<bw::Status> ended;
    std::vector<std::string> reasons;
    subscribe_clipboard(
        runtime, [&](std::string_view reason) { reasons.emplace_back(reason); },
        [&](bw::Status status) { ended.set_value(status); });
    auto status = ended.get_future().get();
    if (expected.empty()) {
      EXPECT_TRUE(status);
      EXPECT_EQ(reasons, std::vector<std::string>{"a"});
    } else {
      EXPECT_EQ(status.error(), expected);
    }
  }
}

}  // namespace
}  // namespace bw::client
