// Whatever one side writes, the other side reads back to the same value.
#include <gtest/gtest.h>

#include "bw/protocol/codec.hpp"

namespace bw::protocol {
namespace {

// Text that needs every kind of care: quotes, backslashes, control characters, a NUL, non-ASCII.
const std::string kAwkward =
    std::string("say \"hi\"\\ \t\n\r\x01\x1f") + '\0' + "\x7f é ✓ 😀 \u2028";

ClipboardEntry full_entry() {
  ClipboardEntry e;
  e.id = 9223372036854775807;
  e.kind = EntryKind::Files;
  e.text = kAwkward;
  e.image_path = "/r/Clipboard/images/1.png";
  e.width = -1;
  e.height = 0;
  e.file_paths = std::vector<std::string>{kAwkward, ""};
  e.file_sizes = std::vector<std::int64_t>{-9223372036854775807 - 1, 0};
  e.file_is_dir = std::vector<bool>{true, false};
  e.source_app = "gedit";
  e.created_at = 1765600000;
  e.pinned = true;
  e.seq = -5;
  return e;
}

void expect_one_line(const std::string& line) {
  ASSERT_FALSE(line.empty());
  EXPECT_EQ(line.back(), '\n');
  EXPECT_EQ(line.find('\n'), line.size() - 1) << "a line feed inside the message";
}

TEST(RoundTrip, EveryResponseKind) {
  ClipboardEntry minimal;
  minimal.kind = EntryKind::Image;
  const std::vector<Response> responses = {
      response::Pong{0},
      response::Pong{4294967295u},
      response::Ack{},
      response::ClipboardHistory{history::Entries{}},
      response::ClipboardHistory{history::Entries{{full_entry(), minimal}}},
      response::ClipboardHistory{history::Entry{full_entry()}},
      response::ClipboardHistory{history::Entry{}},
      response::ClipboardHistory{history::Ok{}},
      response::ClipboardHistory{history::Error{kAwkward}},
      response::Event{event::ClipboardChanged{kAwkward}},
      response::Event{event::Unknown{"download_progress"}},
      response::End{},
      response::Error{kAwkward},
  };
  for (const auto& response : responses) {
    auto line = encode_response(response);
    SCOPED_TRACE(line);
    expect_one_line(line);
    auto decoded = decode_response(line);
    ASSERT_TRUE(decoded.has_value()) << decoded.error();
    EXPECT_EQ(*decoded, response);
  }
}

TEST(RoundTrip, EveryRequestKind) {
  auto hist = [](ClipboardHistoryRequest r) {
    return Request{request::ClipboardHistory{std::move(r)}};
  };
  const std::vector<Request> requests = {
      request::Ping{},
      request::Lease{kAwkward},
      request::Subscribe{StreamRequest::Clipboard},
      hist(history::List{ClipboardFilter::All, kAwkward, std::nullopt}),
      hist(history::List{ClipboardFilter::Pinned, "", 0u}),
      hist(history::List{ClipboardFilter::Text, "x", 4294967295u}),
      hist(history::List{ClipboardFilter::Images, "x", 1u}),
      hist(history::List{ClipboardFilter::Files, "x", 1u}),
      hist(history::Copy{-9223372036854775807 - 1}),
      hist(history::CopyMany{{3, 2, 1, 3}}),
      hist(history::Pin{7, true}),
      hist(history::Remove{0}),
      hist(history::Clear{}),
      hist(history::Get{123456789012345}),
  };
  for (const auto& request : requests) {
    auto line = encode_request(request);
    SCOPED_TRACE(line);
    expect_one_line(line);
    auto decoded = decode_request(line);
    ASSERT_TRUE(decoded.has_value()) << decoded.error();
    EXPECT_EQ(*decoded, request);
  }
}

TEST(RoundTrip, NonAsciiIsWrittenRawAndControlCharactersEscaped) {
  auto line = encode_response(response::Error{kAwkward});
  EXPECT_NE(line.find("é ✓ 😀"), std::string::npos);
  EXPECT_EQ(line.find("\\u00e9"), std::string::npos);
  EXPECT_NE(line.find("\\\"hi\\\"\\\\ \\t\\n\\r\\u0001\\u001F\\u0000"), std::string::npos) << line;
  for (char c : line.substr(0, line.size() - 1)) EXPECT_GE(static_cast<unsigned char>(c), 0x20u);
}

TEST(RoundTrip, TextThatIsNotUtf8IsWrittenSoThePeerCanStillReadIt) {
  auto line = encode_response(response::Error{"bad \xff\xfe end"});
  auto decoded = decode_response(line);
  ASSERT_TRUE(decoded.has_value()) << decoded.error();
  EXPECT_EQ(std::get<response::Error>(*decoded).message, "bad \uFFFD\uFFFD end");
}

TEST(RoundTrip, FilterAndKindNames) {
  for (auto [filter, name] : std::vector<std::pair<ClipboardFilter, std::string_view>>{
           {ClipboardFilter::All, "all"},
           {ClipboardFilter::Pinned, "pinned"},
           {ClipboardFilter::Text, "text"},
           {ClipboardFilter::Images, "images"},
           {ClipboardFilter::Files, "files"}}) {
    EXPECT_EQ(filter_name(filter), name);
    EXPECT_EQ(parse_filter(name), filter);
  }
  EXPECT_EQ(parse_filter("All"), std::nullopt);
  EXPECT_EQ(parse_filter("image"), std::nullopt);
  EXPECT_EQ(parse_kind("image"), EntryKind::Image);
  EXPECT_EQ(parse_kind("images"), std::nullopt);
}

}  // namespace
}  // namespace bw::protocol
