// The decoding rules as tables of received lines and what they must give.
#include <gtest/gtest.h>
#include <simdjson.h>

#include "bw/protocol/codec.hpp"

namespace bw::protocol {
namespace {

Response entries_of(std::vector<ClipboardEntry> entries) {
  return response::ClipboardHistory{history::Entries{std::move(entries)}};
}

ClipboardEntry text_entry(std::int64_t id, std::optional<std::string> text,
                          std::int64_t created_at = 0) {
  ClipboardEntry e;
  e.id = id;
  e.kind = EntryKind::Text;
  e.text = std::move(text);
  e.created_at = created_at;
  e.pinned = false;
  e.seq = 1;
  return e;
}

struct Good {
  std::string line;
  Response expected;
};

TEST(DecodeResponse, AcceptsWhatTheRulesAllow) {
  const std::string entries = R"({"ok":"clipboard_history","cliphist":"entries","entries":[)";
  ClipboardEntry image;
  image.id = -9223372036854775807 - 1;
  image.kind = EntryKind::Image;
  image.image_path = "/data/Clipboard/images/7.png";
  image.width = 640;
  image.height = 480;
  image.created_at = 9223372036854775807;
  image.pinned = true;
  image.seq = 0;
  ClipboardEntry files;
  files.id = 3;
  files.kind = EntryKind::Files;
  files.file_paths = std::vector<std::string>{"/home/a b", "/tmp"};
  files.file_sizes = std::vector<std::int64_t>{12, 4096};
  files.file_is_dir = std::vector<bool>{false, true};
  files.source_app = "nautilus";
  files.seq = 9;

  const std::vector<Good> cases = {
      {"{\"ok\":\"pong\",\"version\":4}", response::Pong{4}},
      {"{\"ok\":\"pong\",\"version\":4294967295}\n", response::Pong{4294967295u}},
      {"{\"version\":5,\"ok\":\"pong\"}", response::Pong{5}},
      {" \t{ \"ok\" : \"ack\" }\r\n", response::Ack{}},
      {"{\"ok\":\"ack\",\"debug\":{\"nested\":[1,2,{\"x\":null}]},\"version\":\"ignored\"}",
       response::Ack{}},
      {"{\"\\u006fk\":\"end\"}", response::End{}},
      // The first of two equal keys counts.
      {"{\"ok\":\"pong\",\"version\":4,\"version\":\"x\"}", response::Pong{4}},
      {"{\"ok\":\"ack\",\"ok\":\"pong\"}", response::Ack{}},
      // A tag member the chosen kind does not use is an unknown member, wherever it stands.
      {"{\"event\":5,\"ok\":\"ack\"}", response::Ack{}},
      {"{\"ok\":\"ack\",\"event\":5}", response::Ack{}},
      {"{\"cliphist\":[\"x\"],\"event\":null,\"ok\":\"pong\",\"version\":3}", response::Pong{3}},
      {"{\"ok\":\"error\",\"message\":\"no entry with id 42\"}",
       response::Error{"no entry with id 42"}},
      {"{\"message\":\"line\\none \\\"q\\\" \\u00e9\",\"ok\":\"error\"}",
       response::Error{"line\none \"q\" é"}},
      {"{\"ok\":\"event\",\"event\":\"clipboard_changed\",\"reason\":\"pinned\"}",
       response::Event{event::ClipboardChanged{"pinned"}}},
      {"{\"ok\":\"event\",\"event\":\"download_progress\",\"percent\":50}",
       response::Event{event::Unknown{"download_progress"}}},
      {entries + "]}", entries_of({})},
      {entries + R"({"id":1,"kind":"text","text":null,"pinned":false,"seq":1}]})",
       entries_of({text_entry(1, {})})},
      {entries +
           R"({"seq":1,"pinned":false,"created_at":null,"kind":"text","id":2,"text":"x","debug":7}]})",
       entries_of({text_entry(2, "x")})},
      {entries +
           R"({"id":4,"kind":"text","text":"a","text":"b","pinned":false,"seq":1,"created_at":5}]})",
       entries_of({text_entry(4, "a", 5)})},
      {entries +
           R"({"id":-9223372036854775808,"kind":"image","image_path":"/data/Clipboard/images/7.png","width":640,)"
           R"("height":480,"created_at":9223372036854775807,"pinned":true,"seq":0},)"
           R"({"id":3,"kind":"files","file_paths":["/home/a b","/tmp"],"file_sizes":[12,4096],)"
           R"("file_is_dir":[false,true],"source_app":"nautilus","pinned":false,"seq":9,"width":null}]})",
       entries_of({image, files})},
      {R"({"ok":"clipboard_history","cliphist":"entry"})",
       response::ClipboardHistory{history::Entry{}}},
      {R"({"cliphist":"ok","ok":"clipboard_history"})", response::ClipboardHistory{history::Ok{}}},
  };
  for (const auto& [line, expected] : cases) {
    SCOPED_TRACE(line);
    auto decoded = decode_response(line);
    ASSERT_TRUE(decoded.has_value()) << decoded.error();
    EXPECT_EQ(*decoded, expected);
  }
}

// file_count is a member of our own daemon's: another daemon's member of that name that is not a
// count is ignored like any member the protocol does not define, and the list still decodes.
TEST(DecodeResponse, AFileCountThatIsNoCountIsIgnored) {
  const std::pair<std::string, std::optional<std::int64_t>> cases[] = {
      {"7", 7},
      {"0", 0},
      {"null", std::nullopt},
      {"\"7\"", std::nullopt},
      {"true", std::nullopt},
      {"2.5", std::nullopt},
      {"1e3", std::nullopt},
      {"-1", std::nullopt},
      {"9223372036854775808", std::nullopt},
      {"[1,2]", std::nullopt},
      {"{\"files\":[1]}", std::nullopt},
  };
  for (const auto& [value, expected] : cases) {
    const std::string line =
        R"({"ok":"clipboard_history","cliphist":"entries","entries":[{"id":3,"kind":"files",)"
        R"("file_paths":["/a"],"file_count":)" +
        value + R"(,"pinned":true,"seq":9},{"id":2,"kind":"text","pinned":false,"seq":8}]})";
    SCOPED_TRACE(line);
    auto decoded = decode_response(line);
    ASSERT_TRUE(decoded.has_value()) << decoded.error();
    const auto& entries =
        std::get<history::Entries>(std::get<response::ClipboardHistory>(*decoded).response).entries;
    ASSERT_EQ(entries.size(), 2U);
    EXPECT_EQ(entries[0].file_count, expected);
    EXPECT_EQ(entries[0].file_paths, std::vector<std::string>{"/a"});
    EXPECT_TRUE(entries[0].pinned);
    EXPECT_EQ(entries[1].id, 2);
  }
  // What is not JSON at all still refuses the line.
  EXPECT_FALSE(decode_response(
      R"({"ok":"clipboard_history","cliphist":"entries","entries":[{"id":3,"kind":"files",)"
      R"("file_count":[1,],"pinned":true,"seq":9}]})"));
}

struct Bad {
  std::string line;
  std::string error;  // the failure text must contain this
};

TEST(DecodeResponse, RefusesWhatTheRulesForbidWithAReadableText) {
  const std::string entries = R"({"ok":"clipboard_history","cliphist":"entries","entries":[)";
  const std::vector<Bad> cases = {
      {"", "invalid response: malformed JSON"},
      {"\n", "invalid response: malformed JSON"},
      {"hello", "invalid response: "},
      {"[1,2]", "not a JSON object"},
      {"{\"ok\":\"ack\"", "invalid response: "},
      {"{\"ok\":\"ack\"} {}", "unexpected content after the JSON object"},
      {"{\"ok\":\"ack\"}x", "invalid response: "},
      {"{}", "missing member \"ok\""},
      {"{\"ok\":7}", "member \"ok\" must be a string"},
      {"{\"ok\":\"hello\"}", "unknown \"ok\" value \"hello\""},
      {"{\"ok\":\"pong\"}", "missing member \"version\""},
      {"{\"ok\":\"pong\",\"version\":null}",
       "member \"version\" must be an unsigned 32-bit integer"},
      {"{\"ok\":\"pong\",\"version\":\"5\"}",
       "member \"version\" must be an unsigned 32-bit integer"},
      {"{\"ok\":\"pong\",\"version\":4294967296}",
       "member \"version\" must be an unsigned 32-bit integer"},
      {"{\"ok\":\"pong\",\"version\":-1}", "member \"version\" must be an unsigned 32-bit integer"},
      {"{\"ok\":\"pong\",\"version\":5.0}",
       "member \"version\" must be an unsigned 32-bit integer"},
      {"{\"ok\":\"pong\",\"version\":5e0}",
       "member \"version\" must be an unsigned 32-bit integer"},
      {"{\"ok\":\"error\"}", "missing member \"message\""},
      {"{\"ok\":\"error\",\"message\":null}", "member \"message\" must be a string"},
      {"{\"ok\":\"event\",\"reason\":\"x\"}", "missing member \"event\""},
      {"{\"event\":5,\"ok\":\"event\"}", "member \"event\" must be a string"},
      {"{\"ok\":\"event\",\"event\":5}", "member \"event\" must be a string"},
      {"{\"cliphist\":{},\"ok\":\"clipboard_history\"}", "member \"cliphist\" must be a string"},
      {"{\"event\":\"x\",\"ok\":5}", "member \"ok\" must be a string"},
      {"{\"ok\":\"event\",\"event\":\"clipboard_changed\"}", "missing member \"reason\""},
      {"{\"ok\":\"clipboard_history\"}", "missing member \"cliphist\""},
      {"{\"ok\":\"clipboard_history\",\"cliphist\":\"entries\"}", "missing member \"entries\""},
      {"{\"ok\":\"clipboard_history\",\"cliphist\":\"entries\",\"entries\":{}}",
       "member \"entries\" must be"},
      {"{\"ok\":\"clipboard_history\",\"cliphist\":\"done\"}",
       "unknown \"cliphist\" value \"done\""},
      {"{\"ok\":\"clipboard_history\",\"cliphist\":\"error\"}", "missing member \"message\""},
      {entries + R"({"kind":"text","pinned":false,"seq":1}]})",
       "entries[0]: missing member \"id\""},
      {entries + R"({"id":1,"pinned":false,"seq":1}]})", "entries[0]: missing member \"kind\""},
      {entries + R"({"id":1,"kind":"text","seq":1}]})", "entries[0]: missing member \"pinned\""},
      {entries +
           R"({"id":1,"kind":"text","pinned":false,"seq":1},{"id":2,"kind":"text","pinned":false}]})",
       "entries[1]: missing member \"seq\""},
      {entries + R"({"id":1,"kind":"video","pinned":false,"seq":1}]})",
       "entries[0]: unknown \"kind\" value \"video\""},
      {entries + R"({"id":1,"kind":"Text","pinned":false,"seq":1}]})",
       "unknown \"kind\" value \"Text\""},
      {entries + R"({"id":9223372036854775808,"kind":"text","pinned":false,"seq":1}]})",
       "member \"id\" must be a signed 64-bit integer"},
      {entries + R"({"id":1,"kind":"image","width":1.5,"pinned":false,"seq":1}]})",
       "member \"width\" must be a signed 64-bit integer"},
      {entries + R"({"id":1,"kind":"text","pinned":"yes","seq":1}]})",
       "member \"pinned\" must be true or false"},
      {entries + R"({"id":1,"kind":"files","file_paths":["a",1],"pinned":false,"seq":1}]})",
       "member \"file_paths\" must be an array of strings"},
      {entries + R"({"id":1,"kind":"files","file_sizes":[1,2.5],"pinned":false,"seq":1}]})",
       "member \"file_sizes\" must be an array of signed 64-bit integers"},
      {entries + R"({"id":1,"kind":"files","file_is_dir":[0],"pinned":false,"seq":1}]})",
       "member \"file_is_dir\" must be an array of true or false"},
      {entries + R"(7]})", "member \"entry\" must be an object"},
      {"{\"ok\":\"error\",\"message\":\"\\ud800\"}", "invalid response: malformed JSON"},
      // Members nobody reads are still checked: a broken line is refused whole.
      {"{\"ok\":\"ack\",\"x\":[1,}", "invalid response: malformed JSON"},
      {"{\"ok\":\"ack\",\"x\":tru}", "invalid response: malformed JSON"},
      {"{\"ok\":\"ack\",\"x\":\"\\q\"}", "invalid response: malformed JSON"},
      {"{\"ok\":\"ack\",\"x\" 1}", "invalid response: malformed JSON"},
      {"{\"ok\":\"ack\":\"ack\"}\n}", "invalid response: malformed JSON"},
      {entries + R"({"id":1,"kind":"text","pinned":false,"seq":1,"extra":{"a":[}}]})",
       "entries[0]: malformed JSON"},
      {"{\"ok\":\"ack\",\"x\":" + std::string(200, '[') + std::string(200, ']') + "}",
       "nested too deeply"},
  };
  for (const auto& [line, error] : cases) {
    SCOPED_TRACE(line);
    auto decoded = decode_response(line);
    ASSERT_FALSE(decoded.has_value());
    EXPECT_NE(decoded.error().find(error), std::string::npos) << decoded.error();
    EXPECT_FALSE(is_invalid_utf8(decoded.error()));
  }
}

TEST(DecodeResponse, LongEscapedTagsAndDuplicatesDecode) {
  std::string kind;
  std::string escaped;
  for (int i = 0; i < 20000; ++i) {
    kind += "\u00e9\n";
    escaped += "\\u00e9\\n";
  }
  auto decoded = decode_response("{\"ok\":\"event\",\"event\":\"" + escaped + "\",\"event\":\"" +
                                 escaped + "\",\"ok\":\"" + escaped + "\"}");
  ASSERT_TRUE(decoded.has_value()) << decoded.error();
  EXPECT_EQ(*decoded, Response{response::Event{event::Unknown{kind}}});
}

TEST(DecodeResponse, LongUnknownValuesAreShortenedInTheText) {
  std::string line = "{\"ok\":\"" + std::string(5000, 'z') + "\"}";
  auto decoded = decode_response(line);
  ASSERT_FALSE(decoded.has_value());
  EXPECT_LT(decoded.error().size(), 200u);
}

TEST(DecodeResponse, InvalidUtf8IsAReadFailureOfItsOwn) {
  for (std::string line : {std::string("{\"ok\":\"error\",\"message\":\"\xff\"}"),
                           std::string("{\"ok\":\"ack\",\"x\":\"\xc3\"}"),
                           std::string("{\"ok\":\"ack\"}\xed\xa0\x80")}) {
    auto decoded = decode_response(line);
    ASSERT_FALSE(decoded.has_value());
    EXPECT_TRUE(is_invalid_utf8(decoded.error())) << decoded.error();
  }
  auto request = decode_request("{\"op\":\"lease\",\"app\":\"\xfe\"}");
  ASSERT_FALSE(request.has_value());
  EXPECT_TRUE(is_invalid_utf8(request.error()));
}

TEST(DecodeResponse, PaddedEntryReadsOnlyItsLineFromASharedBuffer) {
  // A reader's buffer: one line, its LF, and the start of the next line in the spare bytes.
  std::string buffer = "{\"ok\":\"pong\",\"version\":6}\n{\"ok\":\"ack\"}";
  std::size_t line_length = buffer.find('\n') + 1;
  buffer.resize(buffer.size() + kDecodePadding, '\0');
  auto decoded =
      decode_response_padded(std::string_view(buffer.data(), line_length), buffer.size());
  ASSERT_TRUE(decoded.has_value()) << decoded.error();
  EXPECT_EQ(*decoded, Response{response::Pong{6}});
  // Too few spare bytes: it copies instead of reading past the buffer.
  std::string tight = "{\"ok\":\"ack\"}";
  auto copied = decode_response_padded(tight, tight.size());
  ASSERT_TRUE(copied.has_value()) << copied.error();
  EXPECT_EQ(*copied, Response{response::Ack{}});
  static_assert(kDecodePadding >= simdjson::SIMDJSON_PADDING);
}

TEST(DecodeRequest, AcceptsTheAllowedFormsAndRefusesTheRest) {
  auto hist = [](ClipboardHistoryRequest r) {
    return Request{request::ClipboardHistory{std::move(r)}};
  };
  const std::vector<std::pair<std::string, Request>> good = {
      {R"({"op":"ping","extra":[1]})", request::Ping{}},
      {R"({"stream":1,"op":"ping"})", request::Ping{}},
      {R"({"op":"ping","cliphist":null})", request::Ping{}},
      {R"({"cliphist":false,"app":"bwclip","op":"lease"})", request::Lease{"bwclip"}},
      {R"({"app":"bwclip","op":"lease"})", request::Lease{"bwclip"}},
      {R"({"op":"clipboard_history","cliphist":"list","filter":"files","query":"a b","limit":500})",
       hist(history::List{ClipboardFilter::Files, "a b", 500u})},
      {R"({"limit":null,"query":"","filter":"text","cliphist":"list","op":"clipboard_history"})",
       hist(history::List{ClipboardFilter::Text, "", std::nullopt})},
      {R"({"op":"clipboard_history","cliphist":"list","filter":"all","query":""})",
       hist(history::List{ClipboardFilter::All, "", std::nullopt})},
      {R"({"op":"clipboard_history","cliphist":"copy_many","ids":[-1,9223372036854775807]})",
       hist(history::CopyMany{{-1, 9223372036854775807}})},
      {R"({"op":"pause"})", request::Pause{std::nullopt}},
      {R"({"seconds":4294967295,"op":"pause"})", request::Pause{4294967295u}},
      {R"({"id":-3,"op":"paste"})", request::Paste{-3}},
  };
  for (const auto& [line, expected] : good) {
    SCOPED_TRACE(line);
    auto decoded = decode_request(line);
    ASSERT_TRUE(decoded.has_value()) << decoded.error();
    EXPECT_EQ(*decoded, expected);
  }
  const std::vector<Bad> bad = {
      {R"({"op":"frobnicate"})", "invalid request: unknown \"op\" value \"frobnicate\""},
      {R"({"op":"lease"})", "missing member \"app\""},
      {R"({"op":"subscribe"})", "missing member \"stream\""},
      {R"({"stream":1,"op":"subscribe"})", "member \"stream\" must be a string"},
      {R"({"cliphist":7,"op":"clipboard_history"})", "member \"cliphist\" must be a string"},
      {R"({"stream":"clipboard","op":[]})", "member \"op\" must be a string"},
      {R"({"op":"subscribe","stream":"downloads"})", "unknown \"stream\" value \"downloads\""},
      {R"({"op":"clipboard_history","cliphist":"list","filter":"everything","query":""})",
       "unknown \"filter\" value \"everything\""},
      {R"({"op":"clipboard_history","cliphist":"list","filter":"all"})",
       "missing member \"query\""},
      {R"({"op":"clipboard_history","cliphist":"list","filter":"all","query":"","limit":-1})",
       "member \"limit\" must be an unsigned 32-bit integer"},
      {R"({"op":"clipboard_history","cliphist":"list","filter":"all","query":"","limit":4294967296})",
       "member \"limit\" must be an unsigned 32-bit integer"},
      {R"({"op":"clipboard_history","cliphist":"copy","id":"42"})",
       "member \"id\" must be a signed 64-bit integer"},
      {R"({"op":"clipboard_history","cliphist":"copy_many","ids":[1,"2"]})",
       "member \"ids\" must be an array of signed 64-bit integers"},
      {R"({"op":"clipboard_history","cliphist":"copy_many"})", "missing member \"ids\""},
      {R"({"op":"clipboard_history","cliphist":"pin","id":1})", "missing member \"pinned\""},
      {R"({"op":"clipboard_history","cliphist":"remove"})", "missing member \"id\""},
      {R"({"op":"clipboard_history","cliphist":"get","id":1e3})",
       "member \"id\" must be a signed 64-bit integer"},
      {R"({"op":"clipboard_history","cliphist":"rename","id":1})",
       "unknown \"cliphist\" value \"rename\""},
      {R"({"op":"ping"}{"op":"ping"})", "unexpected content after the JSON object"},
      {"{\"op\":\"ping\":\"ping\"}\n}\n", "invalid request: malformed JSON"},
      {R"({"op":"pause","seconds":-5})", "member \"seconds\" must be an unsigned 32-bit integer"},
      {R"({"op":"pause","seconds":"30m"})",
       "member \"seconds\" must be an unsigned 32-bit integer"},
      {R"({"op":"paste"})", "missing member \"id\""},
      {R"({"op":"paste","id":"7\tText"})", "member \"id\" must be a signed 64-bit integer"},
  };
  for (const auto& [line, error] : bad) {
    SCOPED_TRACE(line);
    auto decoded = decode_request(line);
    ASSERT_FALSE(decoded.has_value());
    EXPECT_NE(decoded.error().find(error), std::string::npos) << decoded.error();
  }
}

}  // namespace
}  // namespace bw::protocol

namespace bw::protocol {
namespace {

// The recording control's answer is ours alone: bwclip's decoder reads it, the window's refuses
// it like any kind its protocol does not list.
TEST(DecodeControlResponse, StatusIsKnownToTheControlDecoderOnly) {
  const std::string paused =
      R"({"ok":"status","recording":false,"paused_until":1765600000,"port":"x11",)"
      R"("display":":0","entries":12})";
  auto control = decode_control_response(paused);
  ASSERT_TRUE(control.has_value()) << control.error();
  EXPECT_EQ(*control, Response(response::Status{false, 1765600000, "x11", ":0", 12}));
  auto window = decode_response(paused);
  ASSERT_FALSE(window.has_value());
  EXPECT_EQ(window.error(), "invalid response: unknown \"ok\" value \"status\"");

  // The control decoder keeps every other rule and kind.
  const std::vector<Bad> bad = {
      {R"({"ok":"status","recording":true,"port":"none","display":""})",
       "missing member \"entries\""},
      {R"({"ok":"status","recording":"no","port":"x11","display":"","entries":1})",
       "member \"recording\" must be true or false"},
      {R"({"ok":"status","recording":false,"paused_until":"soon","port":"x11","display":"",)"
       R"("entries":1})",
       "member \"paused_until\" must be"},
      {R"({"ok":"paused"})", "unknown \"ok\" value \"paused\""},
  };
  for (const auto& [line, error] : bad) {
    SCOPED_TRACE(line);
    auto decoded = decode_control_response(line);
    ASSERT_FALSE(decoded.has_value());
    EXPECT_NE(decoded.error().find(error), std::string::npos) << decoded.error();
  }
  auto pong = decode_control_response(R"({"ok":"pong","version":5})");
  ASSERT_TRUE(pong.has_value()) << pong.error();
  EXPECT_EQ(*pong, Response(response::Pong{5}));
}

}  // namespace
}  // namespace bw::protocol
