// The entry form the window's page receives.
#include <gtest/gtest.h>

#include "bw/protocol/codec.hpp"

namespace bw::protocol {
namespace {

TEST(EntryJson, MemberOrderAbsentMembersLeftOutCreatedAtAlwaysWritten) {
  // As received: members out of order, nulls, an unknown member, no created_at.
  auto decoded = decode_response(
      R"({"ok":"clipboard_history","cliphist":"entries","entries":[)"
      R"({"seq":3,"debug":1,"pinned":false,"text":null,"source_app":"kitty","kind":"image","id":8,)"
      R"("height":20,"width":10,"image_path":"/i/8.png","file_paths":null}]})");
  ASSERT_TRUE(decoded.has_value()) << decoded.error();
  const auto& entries =
      std::get<history::Entries>(std::get<response::ClipboardHistory>(*decoded).response).entries;
  std::string out;
  append_entries_json(out, entries);
  EXPECT_EQ(
      out,
      R"([{"id":8,"kind":"image","image_path":"/i/8.png","width":10,"height":20,"source_app":"kitty",)"
      R"("created_at":0,"pinned":false,"seq":3}])");
}

TEST(EntryJson, AppendsAfterExistingTextAndMatchesTheWireForm) {
  ClipboardEntry e;
  e.id = 1;
  e.kind = EntryKind::Files;
  e.file_paths = std::vector<std::string>{"/home/ü/a\"b"};
  e.file_sizes = std::vector<std::int64_t>{5};
  e.file_is_dir = std::vector<bool>{false};
  e.seq = 2;
  std::string out = "{\"entry\":";
  append_entry_json(out, e);
  EXPECT_EQ(out,
            R"({"entry":{"id":1,"kind":"files","file_paths":["/home/ü/a\"b"],"file_sizes":[5],)"
            R"("file_is_dir":[false],"created_at":0,"pinned":false,"seq":2})");
  std::string entry_only;
  append_entry_json(entry_only, e);
  auto line = encode_response(response::ClipboardHistory{history::Entries{{e}}});
  EXPECT_NE(line.find("[" + entry_only + "]"), std::string::npos);
  std::string none;
  append_entries_json(none, {});
  EXPECT_EQ(none, "[]");
}

// A long file list arrives shortened with its true count: the count survives the wire both
// ways and reaches the page; an entry without it stays without it.
TEST(EntryJson, FileCountTravelsWhenPresent) {
  auto decoded = decode_response(
      R"({"ok":"clipboard_history","cliphist":"entries","entries":[)"
      R"({"id":4,"kind":"files","file_paths":["/a","/b"],"file_count":600000,"pinned":false,)"
      R"("seq":1},{"id":5,"kind":"files","file_paths":["/c"],"pinned":false,"seq":2}]})");
  ASSERT_TRUE(decoded.has_value()) << decoded.error();
  const auto& entries =
      std::get<history::Entries>(std::get<response::ClipboardHistory>(*decoded).response).entries;
  ASSERT_EQ(entries.size(), 2u);
  EXPECT_EQ(entries[0].file_count, 600000);
  EXPECT_FALSE(entries[1].file_count);
  std::string out;
  append_entries_json(out, entries);
  EXPECT_EQ(out,
            R"([{"id":4,"kind":"files","file_paths":["/a","/b"],"file_count":600000,)"
            R"("created_at":0,"pinned":false,"seq":1},{"id":5,"kind":"files","file_paths":["/c"],)"
            R"("created_at":0,"pinned":false,"seq":2}])");
}

}  // namespace
}  // namespace bw::protocol
