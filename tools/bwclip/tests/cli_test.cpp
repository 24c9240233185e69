// bwclip's argument parsing and its one-line previews.
#include "cli.hpp"

#include <gtest/gtest.h>

#include <vector>

#include "preview.hpp"

namespace bw::tools {
namespace {

namespace proto = bw::protocol;

// Lets the cases below be brace lists of string_view; a failed Result carries the message text
// that the tests compare word for word.
bw::Result<Command> parse(std::vector<std::string_view> args) {
  return parse_arguments(args);
}

TEST(Arguments, Commands) {
  auto list = parse({"list", "--filter", "pinned", "--query", " Two words ", "--json"});
  ASSERT_TRUE(list) << list.error();
  EXPECT_EQ(list->kind, Command::Kind::List);
  EXPECT_EQ(list->filter, proto::ClipboardFilter::Pinned);
  // The query keeps its leading and trailing spaces untrimmed.
  EXPECT_EQ(list->query, " Two words ");
  EXPECT_TRUE(list->json);

  // Ids parse as signed 64-bit values, so -7 and the largest int64 are accepted; commands without
  // an id leave it at 0.
  struct Case {
    std::vector<std::string_view> args;
    Command::Kind kind;
    std::int64_t id;
  } cases[] = {
      {{"copy", "42"}, Command::Kind::Copy, 42},
      {{"pin", "-7"}, Command::Kind::Pin, -7},
      {{"unpin", "9223372036854775807"}, Command::Kind::Unpin, 9223372036854775807},
      {{"remove", "1"}, Command::Kind::Remove, 1},
      {{"clear"}, Command::Kind::Clear, 0},
      {{"watch"}, Command::Kind::Watch, 0},
      {{"resume"}, Command::Kind::Resume, 0},
      {{"status"}, Command::Kind::Status, 0},
      {{"--help"}, Command::Kind::Help, 0},
      {{"paste", "12"}, Command::Kind::Paste, 12},
      {{"paste"}, Command::Kind::Paste, 0},
  };
  for (const auto& c : cases) {
    auto command = parse(c.args);
    ASSERT_TRUE(command) << c.args[0] << ": " << command.error();
    EXPECT_EQ(command->kind, c.kind);
    EXPECT_EQ(command->id, c.id);
    // Only a bare paste reads its id from standard input.
    EXPECT_EQ(command->id_from_input, c.args.size() == 1 && c.kind == Command::Kind::Paste);
  }
}

// Each message must match exactly; 9223372036854775808 is one past the int64 maximum, and a
// tab-joined line is refused as an argument even though paste accepts it on standard input.
TEST(Arguments, Mistakes) {
  struct Case {
    std::vector<std::string_view> args;
    std::string message;
  } cases[] = {
      {{}, "no command given"},
      {{"paste", "1", "2"}, "paste takes at most one entry id"},
      {{"paste", "1\ttext"}, "not an entry id: \"1\ttext\""},
      {{"copy"}, "copy takes one entry id"},
      {{"copy", "1", "2"}, "copy takes one entry id"},
      {{"copy", "abc"}, "not an entry id: \"abc\""},
      {{"pin", "12x"}, "not an entry id: \"12x\""},
      {{"remove", "9223372036854775808"}, "not an entry id: \"9223372036854775808\""},
      {{"list", "--filter", "image"},
       "unknown filter \"image\" (use all, pinned, text, images or files)"},
      {{"list", "--query"}, "--query needs a value"},
      {{"list", "--sort"}, "unknown option for list: \"--sort\""},
      {{"clear", "now"}, "clear takes no arguments"},
      {{"status", "--json"}, "status takes no arguments"},
      {{"pause", "1h", "2h"}, "pause takes at most one duration"},
      {{"pause", "soon"}, "not a duration: \"soon\" (use for example 30s, 15m, 2h or 1h30m)"},
  };
  for (const auto& c : cases) {
    auto command = parse(c.args);
    ASSERT_FALSE(command) << c.message;
    EXPECT_EQ(command.error(), c.message);
  }
}

TEST(Arguments, PauseDurations) {
  auto forever = parse({"pause"});
  ASSERT_TRUE(forever) << forever.error();
  EXPECT_EQ(forever->kind, Command::Kind::Pause);
  // No duration means a pause until resumed, which is sent as a null seconds value.
  EXPECT_EQ(forever->pause_seconds, std::nullopt);

  // Units are h, m and s in that order, each at most once, and a bare number counts as seconds:
  // 1h5s is 3600 + 5 = 3605, and 4294967295 is the largest uint32.
  const std::pair<std::string_view, std::uint32_t> good[] = {
      {"30s", 30},    {"15m", 900}, {"2h", 7200}, {"1h30m", 5400},
      {"1h5s", 3605}, {"90", 90},   {"0h1s", 1},  {"4294967295s", 4294967295u},
      {"2m30s", 150},
  };
  for (const auto& [text, seconds] : good) {
    auto command = parse({"pause", text});
    ASSERT_TRUE(command) << text << ": " << command.error();
    EXPECT_EQ(command->pause_seconds, seconds) << text;
  }
  // Refused: units out of order or repeated, a number left after a unit, signs, fractions and
  // spaces; only the start of each message is checked.
  const std::pair<std::string_view, std::string_view> bad[] = {
      {"", "not a duration"},
      {"m", "not a duration"},
      {"1d", "not a duration"},
      {"30m1h", "not a duration"},
      {"1m1m", "not a duration"},
      {"1h30", "not a duration"},
      {"-5m", "not a duration"},
      {"1.5h", "not a duration"},
      {"1h 30m", "not a duration"},
      {"0s", "a pause lasts at least one second"},
      {"0", "a pause lasts at least one second"},
      {"1193047h", "a pause of \"1193047h\" is too long"},
      {"99999999999s", "a pause of \"99999999999s\" is too long"},
  };
  for (const auto& [text, message] : bad) {
    auto command = parse({"pause", text});
    ASSERT_FALSE(command) << text;
    EXPECT_TRUE(command.error().starts_with(message)) << text << ": " << command.error();
  }
}

TEST(Preview, OneLinePerEntry) {
  proto::ClipboardEntry text;
  text.id = 42;
  text.kind = proto::EntryKind::Text;
  text.text = "  first line\n\tsecond\r\n  third  ";
  text.pinned = true;
  // Runs of spaces, tabs, CR and LF collapse to single spaces, the ends are trimmed, and the pin
  // adds "*" after the kind.
  EXPECT_EQ(entry_line(text), "42\ttext*\tfirst line second third");

  text.text = std::string("\u00e9t\u00e9 ") + std::string(200, 'x');
  // The limit counts characters, not bytes: "été " is four characters plus six x make ten, then
  // the ellipsis is appended without splitting a UTF-8 sequence.
  const auto cut = preview(text, 10);
  EXPECT_EQ(cut, "\u00e9t\u00e9 xxxxxx\u2026");

  proto::ClipboardEntry image;
  image.id = 7;
  image.kind = proto::EntryKind::Image;
  image.image_path = "/data/Clipboard/images/7.png";
  image.width = 1920;
  image.height = 1080;
  EXPECT_EQ(entry_line(image), "7\timage\timage 1920x1080 7.png");

  proto::ClipboardEntry files;
  files.id = 3;
  files.kind = proto::EntryKind::Files;
  files.file_paths = std::vector<std::string>{"/home/u/a.pdf", "/home/u/photos", "/b", "/c"};
  // file_is_dir runs parallel to file_paths, so only the second entry gets the trailing slash.
  files.file_is_dir = std::vector<bool>{false, true, false, false};
  // Three names are shown and the rest are counted, here one more.
  EXPECT_EQ(entry_line(files), "3\tfiles\ta.pdf, photos/, b (+1 more)");

  proto::ClipboardEntry empty;
  empty.kind = proto::EntryKind::Text;
  // Text with nothing set gives an empty preview.
  EXPECT_EQ(preview(empty), "");
}

}  // namespace
}  // namespace bw::tools
