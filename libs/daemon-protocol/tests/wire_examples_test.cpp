// Every message of the documented exchanges, byte for byte, in both directions.
#include <gtest/gtest.h>

#include "bw/protocol/codec.hpp"

namespace bw::protocol {
namespace {

struct RequestLine {
  Request request;
  std::string line;
};

struct ResponseLine {
  Response response;
  std::string line;
};

std::vector<RequestLine> request_examples() {
  using namespace history;
  auto hist = [](ClipboardHistoryRequest r) {
    return Request{request::ClipboardHistory{std::move(r)}};
  };
  return {
      {request::Ping{}, "{\"op\":\"ping\"}\n"},
      {request::Lease{"Clipboard"}, "{\"op\":\"lease\",\"app\":\"Clipboard\"}\n"},
      {request::Subscribe{StreamRequest::Clipboard},
       "{\"op\":\"subscribe\",\"stream\":\"clipboard\"}\n"},
      {hist(List{ClipboardFilter::Pinned, "report", std::nullopt}),
       "{\"op\":\"clipboard_history\",\"cliphist\":\"list\",\"filter\":\"pinned\",\"query\":"
       "\"report\",\"limit\":null}\n"},
      {hist(List{ClipboardFilter::All, "", std::nullopt}),
       "{\"op\":\"clipboard_history\",\"cliphist\":\"list\",\"filter\":\"all\",\"query\":\"\","
       "\"limit\":null}\n"},
      {hist(List{ClipboardFilter::Images, " Grüße  ", 500u}),
       "{\"op\":\"clipboard_history\",\"cliphist\":\"list\",\"filter\":\"images\",\"query\":\" "
       "Grüße  \",\"limit\":500}\n"},
      {hist(Copy{42}), "{\"op\":\"clipboard_history\",\"cliphist\":\"copy\",\"id\":42}\n"},
      {hist(CopyMany{{42, 41}}),
       "{\"op\":\"clipboard_history\",\"cliphist\":\"copy_many\",\"ids\":[42,41]}\n"},
      {hist(CopyMany{}), "{\"op\":\"clipboard_history\",\"cliphist\":\"copy_many\",\"ids\":[]}\n"},
      {hist(Pin{42, false}),
       "{\"op\":\"clipboard_history\",\"cliphist\":\"pin\",\"id\":42,\"pinned\":false}\n"},
      {hist(Remove{42}), "{\"op\":\"clipboard_history\",\"cliphist\":\"remove\",\"id\":42}\n"},
      {hist(Clear{}), "{\"op\":\"clipboard_history\",\"cliphist\":\"clear\"}\n"},
      {hist(Get{42}), "{\"op\":\"clipboard_history\",\"cliphist\":\"get\",\"id\":42}\n"},
      {request::Pause{1800u}, "{\"op\":\"pause\",\"seconds\":1800}\n"},
      {request::Pause{std::nullopt}, "{\"op\":\"pause\",\"seconds\":null}\n"},
      {request::Resume{}, "{\"op\":\"resume\"}\n"},
      {request::Status{}, "{\"op\":\"status\"}\n"},
      {request::Paste{42}, "{\"op\":\"paste\",\"id\":42}\n"},
  };
}

std::vector<ResponseLine> response_examples() {
  using namespace history;
  auto hist = [](ClipboardHistoryResponse r) {
    return Response{response::ClipboardHistory{std::move(r)}};
  };
  ClipboardEntry report;
  report.id = 42;
  report.kind = EntryKind::Text;
  report.text = "report";
  report.created_at = 1765600000;
  report.pinned = true;
  report.seq = 17;
  return {
      {response::Pong{5}, "{\"ok\":\"pong\",\"version\":5}\n"},
      {response::Ack{}, "{\"ok\":\"ack\"}\n"},
      {response::Event{event::ClipboardChanged{"…"}},
       "{\"ok\":\"event\",\"event\":\"clipboard_changed\",\"reason\":\"…\"}\n"},
      {response::End{}, "{\"ok\":\"end\"}\n"},
      {response::Error{"…"}, "{\"ok\":\"error\",\"message\":\"…\"}\n"},
      {hist(Entries{{report}}),
       "{\"ok\":\"clipboard_history\",\"cliphist\":\"entries\",\"entries\":[{\"id\":42,\"kind\":"
       "\"text\","
       "\"text\":\"report\",\"created_at\":1765600000,\"pinned\":true,\"seq\":17}]}\n"},
      {hist(Ok{}), "{\"ok\":\"clipboard_history\",\"cliphist\":\"ok\"}\n"},
      {hist(Error{"…"}),
       "{\"ok\":\"clipboard_history\",\"cliphist\":\"error\",\"message\":\"…\"}\n"},
      {hist(Entry{report}),
       "{\"ok\":\"clipboard_history\",\"cliphist\":\"entry\",\"entry\":{\"id\":42,\"kind\":"
       "\"text\","
       "\"text\":\"report\",\"created_at\":1765600000,\"pinned\":true,\"seq\":17}}\n"},
      {hist(Entry{std::nullopt}),
       "{\"ok\":\"clipboard_history\",\"cliphist\":\"entry\",\"entry\":null}\n"},
  };
}

TEST(WireExamples, RequestsEncodeToTheExactBytesAndDecodeBack) {
  for (const auto& [request, line] : request_examples()) {
    SCOPED_TRACE(line);
    EXPECT_EQ(encode_request(request), line);
    auto decoded = decode_request(line);
    ASSERT_TRUE(decoded.has_value()) << decoded.error();
    EXPECT_EQ(*decoded, request);
  }
}

TEST(WireExamples, ResponsesEncodeToTheExactBytesAndDecodeBack) {
  for (const auto& [response, line] : response_examples()) {
    SCOPED_TRACE(line);
    EXPECT_EQ(encode_response(response), line);
    auto decoded = decode_response(line);
    ASSERT_TRUE(decoded.has_value()) << decoded.error();
    EXPECT_EQ(*decoded, response);
  }
}

// The recording control's answers, read by bwclip's decoder.
TEST(WireExamples, StatusAnswersEncodeToTheExactBytesAndDecodeBackForTheControl) {
  const std::vector<ResponseLine> examples = {
      {response::Status{false, 1765600000, "x11", ":0", 12},
       "{\"ok\":\"status\",\"recording\":false,\"paused_until\":1765600000,\"port\":\"x11\","
       "\"display\":\":0\",\"entries\":12}\n"},
      {response::Status{false, std::nullopt, "wayland", "wayland-1", 0},
       "{\"ok\":\"status\",\"recording\":false,\"paused_until\":null,\"port\":\"wayland\","
       "\"display\":\"wayland-1\",\"entries\":0}\n"},
      {response::Status{true, std::nullopt, "none", "", 3},
       "{\"ok\":\"status\",\"recording\":true,\"paused_until\":null,\"port\":\"none\","
       "\"display\":\"\",\"entries\":3}\n"},
  };
  for (const auto& [response, line] : examples) {
    SCOPED_TRACE(line);
    EXPECT_EQ(encode_response(response), line);
    auto decoded = decode_control_response(line);
    ASSERT_TRUE(decoded.has_value()) << decoded.error();
    EXPECT_EQ(*decoded, response);
  }
}

TEST(WireExamples, PingIsThirteenBytesAndALineFeed) {
  auto ping = encode_request(request::Ping{});
  EXPECT_EQ(ping.size(), 14u);
  EXPECT_EQ(ping, std::string_view("{\"op\":\"ping\"}\n"));
}

TEST(WireExamples, AppendResponseBatchesFramesOneLineEach) {
  std::string out = "prefix\n";
  append_response(out, response::Event{event::ClipboardChanged{"copied"}});
  append_response(out, response::End{});
  EXPECT_EQ(out,
            "prefix\n{\"ok\":\"event\",\"event\":\"clipboard_changed\",\"reason\":\"copied\"}\n{"
            "\"ok\":\"end\"}\n");
}

}  // namespace
}  // namespace bw::protocol
