// The history store on a real SQLite file: dedup, pruning, clear, order, filters and search,
// picture files and migrations.
#include "bw/daemon/store.hpp"

#include <gtest/gtest.h>
#include <sqlite3.h>
#include <sys/stat.h>

#include <algorithm>
#include <fstream>
#include <limits>

#include "../src/schema.hpp"
#include "../src/sqlite.hpp"
#include "test_support.hpp"

namespace bw::daemon {
namespace {

namespace fs = std::filesystem;
using testing::TempDir;

NewEntry text_entry(std::string text) {
  NewEntry e;
  e.kind = EntryKind::Text;
  e.text = std::move(text);
  return e;
}

NewEntry files_entry(std::vector<std::string> paths) {
  NewEntry e;
  e.kind = EntryKind::Files;
  for (auto& p : paths) e.files.push_back({std::move(p), 10, false});
  return e;
}

class StoreTest : public ::testing::Test {
 protected:
  StoreConfig config(std::size_t limit = 1000) {
    StoreConfig c;
    c.database = dir.path() / "Clipboard" / "history.sqlite3";
    c.images_dir = dir.path() / "Clipboard" / "images";
    c.history_limit = limit;
    return c;
  }
  std::unique_ptr<Store> open(std::size_t limit = 1000) { return open(config(limit)); }
  std::unique_ptr<Store> open(StoreConfig c) {
    auto s = Store::open(std::move(c));
    EXPECT_TRUE(s.has_value()) << (s ? "" : s.error());
    return s ? std::move(*s) : nullptr;
  }
  std::int64_t add(Store& s, const NewEntry& e) {
    auto r = s.add(e, ++clock);
    EXPECT_TRUE(r.has_value()) << (r ? "" : r.error());
    return r ? r->id : 0;
  }
  std::vector<std::int64_t> ids(Store& s, ListFilter filter = ListFilter::all, std::string q = "") {
    auto r = s.list({filter, std::move(q), std::nullopt});
    EXPECT_TRUE(r.has_value()) << (r ? "" : r.error());
    std::vector<std::int64_t> out;
    if (r) {
      for (const auto& e : *r) out.push_back(e.id);
    }
    return out;
  }

  TempDir dir;
  std::int64_t clock = 1'700'000'000;
};

TEST_F(StoreTest, SameContentMovesToTopInsteadOfAddingACopy) {
  auto s = open();
  const auto a = add(*s, text_entry("alpha"));
  const auto b = add(*s, text_entry("beta"));
  auto again = s->add(text_entry("alpha"), clock + 100);
  ASSERT_TRUE(again.has_value());
  EXPECT_TRUE(again->existed);
  EXPECT_EQ(again->id, a);
  EXPECT_EQ(ids(*s), (std::vector<std::int64_t>{a, b}));
  auto entry = s->get(a);
  ASSERT_TRUE(entry && *entry);
  EXPECT_EQ((*entry)->created_at, clock + 100);
  // The same file list is one entry too; a different order is a different copy.
  const auto f1 = add(*s, files_entry({"/a", "/b"}));
  EXPECT_EQ(add(*s, files_entry({"/a", "/b"})), f1);
  EXPECT_NE(add(*s, files_entry({"/b", "/a"})), f1);
}

TEST_F(StoreTest, PicturesAreStoredWithSizeAndDedupedByBytes) {
  auto s = open();
  const auto png = testing::make_png(40, 30);
  NewEntry e;
  e.kind = EntryKind::Image;
  e.png = png;
  auto first = s->add(e, ++clock);
  ASSERT_TRUE(first.has_value()) << first.error();
  ASSERT_TRUE(first->new_picture);
  EXPECT_EQ(*first->new_picture, s->picture_path(first->id));
  EXPECT_EQ(fs::file_size(*first->new_picture), png.size());
  auto again = s->add(e, ++clock);
  ASSERT_TRUE(again.has_value());
  EXPECT_TRUE(again->existed);
  EXPECT_FALSE(again->new_picture);
  auto entry = s->get(first->id);
  ASSERT_TRUE(entry && *entry);
  EXPECT_EQ((*entry)->image_path, s->picture_path(first->id).string());
  EXPECT_EQ((*entry)->width, 40);
  EXPECT_EQ((*entry)->height, 30);

  NewEntry broken;
  broken.kind = EntryKind::Image;
  const std::vector<std::uint8_t> junk{1, 2, 3};
  broken.png = junk;
  EXPECT_FALSE(s->add(broken, ++clock).has_value());
}

TEST_F(StoreTest, OldestUnpinnedArePrunedWithTheirPictures) {
  auto s = open(3);
  const auto png = testing::make_png(8, 8);
  NewEntry image;
  image.kind = EntryKind::Image;
  image.png = png;
  const auto pinned = add(*s, text_entry("keep me"));
  ASSERT_TRUE(s->set_pinned(pinned, true).value());
  const auto img = add(*s, image);
  fs::create_directories(s->config().images_dir);
  std::ofstream(s->thumbnail_path(img)) << "thumb";
  const auto t1 = add(*s, text_entry("one"));
  const auto t2 = add(*s, text_entry("two"));
  auto last = s->add(text_entry("three"), ++clock);
  ASSERT_TRUE(last.has_value());
  EXPECT_TRUE(last->pruned);
  EXPECT_EQ(ids(*s), (std::vector<std::int64_t>{pinned, last->id, t2, t1}));
  EXPECT_FALSE(fs::exists(s->picture_path(img)));
  EXPECT_FALSE(fs::exists(s->thumbnail_path(img)));
}

TEST_F(StoreTest, SelectionsArePrunedFirstAreNeverTheNewestCopyAndACopyUnmarksThem) {
  auto s = open(3);
  auto selected = [](std::string text) {
    NewEntry e = text_entry(std::move(text));
    e.primary = true;
    return e;
  };
  const auto copy1 = add(*s, text_entry("copy one"));
  const auto sel1 = add(*s, selected("selected one"));
  const auto sel2 = add(*s, selected("selected two"));
  EXPECT_EQ(s->newest().value()->id, copy1) << "a selection is never the newest copy";
  EXPECT_TRUE(s->get(sel2).value()->primary);

  // Copied after being selected: a copy from now on.
  EXPECT_EQ(add(*s, text_entry("selected two")), sel2);
  EXPECT_FALSE(s->get(sel2).value()->primary);
  EXPECT_EQ(s->newest().value()->id, sel2);

  // Full: the selection goes before the older copy; a new selection never pushes out itself.
  const auto copy2 = add(*s, text_entry("copy two"));
  EXPECT_EQ(ids(*s), (std::vector<std::int64_t>{copy2, sel2, copy1}));
  EXPECT_FALSE(s->get(sel1).value().has_value());
  const auto sel3 = add(*s, selected("selected three"));
  EXPECT_EQ(ids(*s), (std::vector<std::int64_t>{sel3, copy2, sel2}));
}

TEST_F(StoreTest, ClearKeepsPinnedEntriesAndRemovesOtherPictures) {
  auto s = open();
  const auto png1 = testing::make_png(8, 8, 1), png2 = testing::make_png(8, 8, 2);
  NewEntry i1, i2;
  i1.kind = i2.kind = EntryKind::Image;
  i1.png = png1;
  i2.png = png2;
  const auto kept_image = add(*s, i1);
  const auto gone_image = add(*s, i2);
  const auto kept_text = add(*s, text_entry("pinned text"));
  add(*s, text_entry("loose text"));
  ASSERT_TRUE(s->set_pinned(kept_image, true).value());
  ASSERT_TRUE(s->set_pinned(kept_text, true).value());
  auto removed = s->clear();
  ASSERT_TRUE(removed.has_value());
  EXPECT_EQ(*removed, 2u);
  EXPECT_EQ(ids(*s), (std::vector<std::int64_t>{kept_text, kept_image}));
  EXPECT_TRUE(fs::exists(s->picture_path(kept_image)));
  EXPECT_FALSE(fs::exists(s->picture_path(gone_image)));
}

TEST_F(StoreTest, PinnedComeFirstThenNewestAndCopyMakesNewest) {
  auto s = open();
  const auto a = add(*s, text_entry("a1"));
  const auto b = add(*s, text_entry("b1"));
  const auto c = add(*s, text_entry("c1"));
  ASSERT_TRUE(s->set_pinned(a, true).value());
  EXPECT_EQ(ids(*s), (std::vector<std::int64_t>{a, c, b}));
  ASSERT_TRUE(s->touch(b, ++clock).value());
  EXPECT_EQ(ids(*s), (std::vector<std::int64_t>{a, b, c}));
  ASSERT_TRUE(s->set_pinned(a, false).value());
  EXPECT_EQ(ids(*s), (std::vector<std::int64_t>{b, c, a}));
  EXPECT_EQ(s->newest().value()->id, b);
  // Unknown ids are reported, not invented.
  EXPECT_FALSE(s->touch(9999, clock).value());
  EXPECT_FALSE(s->set_pinned(9999, true).value());
  EXPECT_FALSE(s->remove(9999).value());
  EXPECT_FALSE(s->get(9999).value().has_value());
  EXPECT_TRUE(s->remove(c).value());
  EXPECT_EQ(ids(*s), (std::vector<std::int64_t>{b, a}));
}

TEST_F(StoreTest, FiltersAndSearch) {
  auto s = open();
  const auto hello = add(*s, text_entry("Hello World"));
  const auto koeln = add(*s, text_entry("Grüße aus KÖLN"));
  const auto report = add(*s, files_entry({"/home/u/Quarterly Report.pdf", "/tmp/other"}));
  const auto percent = add(*s, text_entry("100% sure_thing"));
  const auto plain = add(*s, text_entry("100 percent surely"));
  const auto japanese = add(*s, text_entry("日本語のテキスト"));
  const auto quote = add(*s, text_entry(R"(say "hi" now)"));
  const auto png = testing::make_png(4, 4);
  NewEntry image;
  image.kind = EntryKind::Image;
  image.png = png;
  const auto picture = add(*s, image);
  ASSERT_TRUE(s->set_pinned(hello, true).value());

  using V = std::vector<std::int64_t>;
  struct Case {
    ListFilter filter;
    std::string query;
    V expected;
  } cases[] = {
      {ListFilter::all, "", V{hello, picture, quote, japanese, plain, percent, report, koeln}},
      {ListFilter::pinned, "", V{hello}},
      {ListFilter::images, "", V{picture}},
      {ListFilter::files, "", V{report}},
      {ListFilter::text, "", V{hello, quote, japanese, plain, percent, koeln}},
      {ListFilter::all, "hello", V{hello}},
      {ListFilter::all, "  WORLD   hel ", V{hello}},           // every word, any case, any order
      {ListFilter::all, "world nothing", V{}},                 // one word missing
      {ListFilter::all, "köln", V{koeln}},                     // Unicode case folding
      {ListFilter::all, "kOln", V{koeln}},                     // without its accent
      {ListFilter::all, "ö", V{hello, quote, report, koeln}},  // short word: an "o" as well
      {ListFilter::all, "report.PDF", V{report}},              // file paths
      {ListFilter::all, "tmp/oth", V{report}},
      {ListFilter::all, "100%", V{percent}},  // LIKE wildcards are plain characters
      {ListFilter::all, "%", V{percent}},
      {ListFilter::all, "_", V{percent}},
      {ListFilter::all, "e_t", V{percent}},    // not "percent" with _ as any character
      {ListFilter::all, "日本", V{japanese}},  // two characters, six bytes
      {ListFilter::all, "テキスト", V{japanese}},
      {ListFilter::all, R"("hi")", V{quote}},  // quotes never become query syntax
      {ListFilter::all, R"(" OR ")", V{}},
      {ListFilter::all, "*", V{}},
      {ListFilter::text, "report", V{}},
      {ListFilter::pinned, "world", V{hello}},
      {ListFilter::pinned, "100", V{}},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(ids(*s, c.filter, c.query), c.expected) << "query [" << c.query << "]";
  }
}

// Full case folding on both paths: words of three or more characters go through the index,
// shorter ones through the substring test.
TEST_F(StoreTest, SearchFoldsCaseFully) {
  auto s = open();
  const auto street = add(*s, text_entry("Große Straße"));
  const auto city = add(*s, text_entry("İstanbul'a gidiyorum"));
  const auto plain = add(*s, text_entry("just ascii"));
  using V = std::vector<std::int64_t>;
  const std::pair<std::string, V> cases[] = {
      {"STRASSE", V{street}}, {"grosse strasse", V{street}},
      {"straße", V{street}},  {"ss", V{street}},
      {"ß", V{street}},       {"istanbul", V{city}},
      {"İSTANBUL", V{city}},  {"is", V{city}},
      {"ASCII", V{plain}},
  };
  for (const auto& [query, expected] : cases) {
    EXPECT_EQ(ids(*s, ListFilter::all, query), expected) << "query [" << query << "]";
  }
}

// Diacritics count for nothing either way, precomposed or decomposed, on both paths.
TEST_F(StoreTest, SearchIgnoresDiacritics) {
  auto s = open();
  const auto dessert = add(*s, text_entry("Café crème brûlée"));
  const auto bare = add(*s, text_entry("cafe au lait"));
  const auto decomposed = add(*s, text_entry("Cafe\xCC\x81 noir"));
  const auto physicist = add(*s, text_entry("Hans Christian Ørsted, Łódź"));
  const auto greek = add(*s, text_entry("Αθήνα"));
  const auto russian = add(*s, text_entry("Ёлка"));
  const auto report = add(*s, files_entry({"/home/u/Résumé.pdf"}));
  using V = std::vector<std::int64_t>;
  const std::pair<std::string, V> cases[] = {
      {"creme brulee", V{dessert}},
      {"CAFE", V{decomposed, bare, dessert}},
      {"café", V{decomposed, bare, dessert}},
      {"cafe\xCC\x81 NOIR", V{decomposed}},
      {"orsted lodz", V{physicist}},
      {"ØRSTED", V{physicist}},
      {"ø", V{report, physicist, decomposed}},  // short word: an "o" as well
      {"ée", V{dessert}},
      {"αθηνα", V{greek}},
      {"ΑΘΉΝΑ", V{greek}},
      {"елка", V{russian}},
      {"ё", V{russian}},
      {"resume", V{report}},
      {"\xCC\x81", V{report, russian, greek, physicist, decomposed, bare, dessert}},
  };
  for (const auto& [query, expected] : cases) {
    EXPECT_EQ(ids(*s, ListFilter::all, query), expected) << "query [" << query << "]";
  }
}

TEST_F(StoreTest, ListAnswersStayBoundedWhateverOneEntryHolds) {
  auto s = open();
  std::vector<std::string> paths;
  for (int i = 0; i < 600; ++i) paths.push_back("/data/file-" + std::to_string(i));
  const auto many = add(*s, files_entry(paths));
  const auto few = add(*s, files_entry({"/a", "/b"}));
  const std::string big = std::string(3'000'000, 'x') + " needle at the end";
  const auto text = add(*s, text_entry(big));
  auto page = s->list({ListFilter::all, "", std::nullopt});
  ASSERT_TRUE(page.has_value()) << page.error();
  ASSERT_EQ(page->size(), 3u);
  EXPECT_EQ((*page)[0].id, text);
  EXPECT_EQ((*page)[0].text->size(), 2048u);
  EXPECT_EQ((*page)[1].id, few);
  EXPECT_EQ((*page)[1].files.size(), 2u);
  EXPECT_EQ((*page)[1].file_count, 2);
  EXPECT_EQ((*page)[2].id, many);
  EXPECT_EQ((*page)[2].files.size(), 100u);
  EXPECT_EQ((*page)[2].file_count, 600);
  // Copies and "get" use the whole list and the whole text; search reaches their ends.
  EXPECT_EQ(s->get(many).value()->files.size(), 600u);
  EXPECT_EQ(s->get(text).value()->text, big);
  ASSERT_TRUE(s->wait_for_search_index().has_value());
  EXPECT_EQ(ids(*s, ListFilter::all, "needle"), (std::vector<std::int64_t>{text}));
  EXPECT_EQ(ids(*s, ListFilter::all, "file-599"), (std::vector<std::int64_t>{many}));
  // Copying the same list again keeps its count and its shortened list.
  ASSERT_TRUE(s->add(files_entry(paths), ++clock).value().existed);
  page = s->list({ListFilter::files, "", std::nullopt});
  ASSERT_TRUE(page.has_value());
  EXPECT_EQ(page->front().files.size(), 100u);
  EXPECT_EQ(page->front().file_count, 600);
}

TEST_F(StoreTest, ListCutsLongTextsAtWholeCharactersAndHonoursTheLimit) {
  auto cfg = config();
  cfg.list_limit = 3;
  auto opened = Store::open(cfg);
  ASSERT_TRUE(opened.has_value()) << opened.error();
  auto& s = **opened;
  std::string long_text;
  for (int i = 0; i < 3000; ++i) long_text += "é";
  const auto id = add(s, text_entry(long_text));
  for (int i = 0; i < 5; ++i) add(s, text_entry("filler " + std::to_string(i)));
  auto page = s.list({ListFilter::text, "éé", std::nullopt});
  ASSERT_TRUE(page.has_value()) << page.error();
  ASSERT_EQ(page->size(), 1u);
  EXPECT_EQ(*page->front().text, long_text.substr(0, 2048 * 2));
  EXPECT_EQ(s.get(id).value()->text, long_text);
  EXPECT_EQ(s.list({ListFilter::all, "", std::nullopt})->size(), 3u);
  EXPECT_EQ(s.list({ListFilter::all, "", 5})->size(), 5u);
  EXPECT_EQ(s.list({ListFilter::all, "filler", 10})->size(), 5u);
}

TEST_F(StoreTest, OpenSweepsPicturesOfUncommittedEntries) {
  {
    auto s = open();
    const auto png = testing::make_png(4, 4);
    NewEntry image;
    image.kind = EntryKind::Image;
    image.png = png;
    add(*s, image);
  }
  const auto images = config().images_dir;
  std::ofstream(images / "777.png") << "orphan";
  std::ofstream(images / "777.thumb.png") << "orphan";
  std::ofstream(images / "778.png.Ab12Cd") << "half written";
  auto s = open();
  EXPECT_FALSE(fs::exists(images / "777.png"));
  EXPECT_FALSE(fs::exists(images / "777.thumb.png"));
  EXPECT_FALSE(fs::exists(images / "778.png.Ab12Cd"));
  EXPECT_EQ(s->pictures_without_thumbnail().value().size(), 1u);
}

// Opens a raw connection for building older files and checking the result.
struct RawDb {
  explicit RawDb(const fs::path& file) {
    fs::create_directories(file.parent_path());
    EXPECT_EQ(sqlite3_open(file.c_str(), &db), SQLITE_OK);
  }
  ~RawDb() { sqlite3_close(db); }
  void exec(const std::string& text) {
    char* err = nullptr;
    EXPECT_EQ(sqlite3_exec(db, text.c_str(), nullptr, nullptr, &err), SQLITE_OK)
        << (err ? err : "");
    sqlite3_free(err);
  }
  std::int64_t scalar(const std::string& text) {
    sqlite3_stmt* st = nullptr;
    sqlite3_prepare_v2(db, text.c_str(), -1, &st, nullptr);
    std::int64_t v = -1;
    if (sqlite3_step(st) == SQLITE_ROW) v = sqlite3_column_int64(st, 0);
    sqlite3_finalize(st);
    return v;
  }
  sqlite3* db = nullptr;
};

TEST_F(StoreTest, MigratesAVersionOneFile) {
  {
    RawDb raw(config().database);
    raw.exec(R"sql(
      CREATE TABLE entries(
        id INTEGER PRIMARY KEY AUTOINCREMENT,
        kind TEXT NOT NULL CHECK (kind IN ('text','image','files')),
        text TEXT, image_name TEXT, width INTEGER, height INTEGER, files TEXT, source_app TEXT,
        created_at INTEGER NOT NULL, pinned INTEGER NOT NULL DEFAULT 0, seq INTEGER NOT NULL);
      CREATE INDEX entries_seq ON entries(seq);
      INSERT INTO entries(id, kind, text, created_at, pinned, seq) VALUES
        (1, 'text', 'old note', 100, 0, 10),
        (2, 'text', 'pinned note', 101, 1, 11),
        (3, 'text', 'old note', 102, 0, 12);
      INSERT INTO entries(id, kind, files, source_app, created_at, seq) VALUES
        (4, 'files', '[{"path":"/srv/Budget.ods","size":5,"is_dir":false}]', 'files', 103, 13);
      INSERT INTO entries(id, kind, image_name, width, height, created_at, seq) VALUES
        (5, 'image', '5.png', 2, 3, 104, 14);
      INSERT INTO entries(id, kind, text, created_at, seq) VALUES
        (6, 'text', printf('%.3000c', 'y') || ' Ende der Straße', 98, 8);
      WITH RECURSIVE n(value) AS (SELECT 1 UNION ALL SELECT value + 1 FROM n WHERE value < 150)
      INSERT INTO entries(id, kind, files, created_at, seq)
        SELECT 7, 'files', json_group_array(json_object('path', '/p/' || value, 'size', 1,
                                                        'is_dir', json('false'))), 99, 9
          FROM n;
      INSERT INTO entries(id, kind, text, created_at, seq) VALUES (9, 'text', 'gone', 1, 1);
      DELETE FROM entries WHERE id = 9;
      PRAGMA user_version = 1;
    )sql");
  }
  auto s = open();
  ASSERT_TRUE(s);
  ASSERT_TRUE(s->wait_for_search_index().has_value());
  // The duplicate keeps its newest copy; pinned first, then newest.
  EXPECT_EQ(ids(*s), (std::vector<std::int64_t>{2, 5, 4, 3, 7, 6}));
  // Long values are listed shortened, found anywhere and read whole.
  auto page = s->list({ListFilter::all, "STRASSE", std::nullopt});
  ASSERT_TRUE(page.has_value()) << page.error();
  ASSERT_EQ(page->size(), 1u);
  EXPECT_EQ(page->front().text->size(), 2048u);
  EXPECT_EQ(s->get(6).value()->text->size(), 3000u + 17u);
  page = s->list({ListFilter::files, "/p/150", std::nullopt});
  ASSERT_TRUE(page.has_value()) << page.error();
  ASSERT_EQ(page->size(), 1u);
  EXPECT_EQ(page->front().files.size(), 100u);
  EXPECT_EQ(page->front().file_count, 150);
  EXPECT_EQ(ids(*s, ListFilter::all, "budget"), (std::vector<std::int64_t>{4}));
  EXPECT_EQ(ids(*s, ListFilter::all, "NOTE"), (std::vector<std::int64_t>{2, 3}));
  auto files = s->get(4).value();
  ASSERT_TRUE(files);
  ASSERT_EQ(files->files.size(), 1u);
  EXPECT_EQ(files->files[0].size, 5);
  EXPECT_EQ(files->source_app, "files");
  // New copies continue after the old ones and dedup against them.
  const auto next = add(*s, text_entry("new"));
  EXPECT_GT(s->get(next).value()->seq, s->get(3).value()->seq);
  EXPECT_EQ(next, 10);  // ids of removed entries are not handed out again
  EXPECT_EQ(add(*s, text_entry("old note")), 3);
  s.reset();
  RawDb check(config().database);
  EXPECT_EQ(check.scalar("PRAGMA user_version"), kSchemaVersion);
  EXPECT_EQ(
      check.scalar("SELECT count(*) FROM pragma_integrity_check WHERE integrity_check = 'ok'"), 1);
}

TEST_F(StoreTest, RefusesAFileFromANewerDaemon) {
  {
    RawDb raw(config().database);
    raw.exec("CREATE TABLE future(x); PRAGMA user_version = 99;");
  }
  auto s = Store::open(config());
  ASSERT_FALSE(s.has_value());
  EXPECT_NE(s.error().find("newer"), std::string::npos);
}

// A long text whose words sit at the start, across the preview's end, across a chunk boundary
// and at the very end, with a letter found only after the preview.
std::string long_text() {
  std::string out = "Early words first. ";
  while (out.size() < 2043) out += "lorem ipsum ";
  out.resize(2043);
  out += "headtailword ";  // across the end of the preview (2,048 characters)
  while (out.size() < 2048 + 32 * 1024 - 5) out += "dolor sit amet ";
  out.resize(2048 + 32 * 1024 - 5);
  out += "boundaryword ";  // across the end of the first chunk
  while (out.size() < 200'000) out += "consectetur adipiscing ";
  out += "Őz ZEBRAFINCH";
  return out;
}

// Counts the rows the rest of long texts leaves in the index tables.
std::int64_t index_rows(RawDb& db) {
  return db.scalar(
      "SELECT (SELECT count(*) FROM text_chunks) + (SELECT count(*) FROM text_grams) + "
      "(SELECT count(*) FROM long_texts) + (SELECT count(*) FROM dropped_texts)");
}

// A migrated file whose long texts are all gone: at this version, nothing of them left in the
// index, and sound.
void expect_migrated_with_no_index_left(const fs::path& database) {
  RawDb check(database);
  EXPECT_EQ(check.scalar("PRAGMA user_version"), kSchemaVersion);
  EXPECT_EQ(index_rows(check), 0);
  EXPECT_EQ(
      check.scalar("SELECT count(*) FROM pragma_integrity_check WHERE integrity_check = 'ok'"), 1);
}

TEST_F(StoreTest, LongTextIsFoundEverywhereOnceIndexedEvenAfterAStopMidway) {
  const std::string text = long_text();
  std::int64_t id = 0;
  {
    auto c = config();
    c.index_in_background = false;  // stopped after two slices, as a daemon killed midway
    auto s = std::move(*Store::open(c));
    id = add(*s, text_entry(text));
    add(*s, text_entry("a short one"));
    // The preview is searchable at once; the rest is not yet.
    EXPECT_EQ(ids(*s, ListFilter::all, "early"), (std::vector<std::int64_t>{id}));
    EXPECT_TRUE(ids(*s, ListFilter::all, "zebrafinch").empty());
    ASSERT_TRUE(s->index_step().value());
    ASSERT_TRUE(s->index_step().value());
  }
  auto s = open();
  ASSERT_TRUE(s->wait_for_search_index().has_value());
  const std::pair<const char*, std::vector<std::int64_t>> cases[] = {
      {"zebrafinch", {id}},
      {"boundaryword", {id}},
      {"headtailword", {id}},
      {"early ZebraFinch", {id}},
      {"ő", {id + 1, id}},  // an "o" as well
      {"őz", {id}},
      {"OZ zebrafinch", {id}},
      {"short", {id + 1}},
      {"zebrafinch nowhere", {}},
      {"zq", {}},
  };
  for (const auto& [query, expected] : cases) {
    EXPECT_EQ(ids(*s, ListFilter::all, query), expected) << query;
  }
  EXPECT_EQ(ids(*s, ListFilter::text, "zebrafinch"), (std::vector<std::int64_t>{id}));
  EXPECT_TRUE(ids(*s, ListFilter::files, "zebrafinch").empty());
  EXPECT_TRUE(ids(*s, ListFilter::pinned, "zebrafinch").empty());

  // Moving it to the top keeps every word findable without indexing the rest again.
  RawDb db(config().database);
  const auto chunks = db.scalar("SELECT count(*) FROM text_chunks");
  EXPECT_GT(chunks, 5);
  ASSERT_TRUE(s->add(text_entry(text), ++clock).value().existed);
  ASSERT_TRUE(s->set_pinned(id, true).value());
  EXPECT_EQ(ids(*s, ListFilter::pinned, "zebrafinch"), (std::vector<std::int64_t>{id}));
  EXPECT_EQ(ids(*s, ListFilter::all, "early"), (std::vector<std::int64_t>{id}));
  EXPECT_EQ(db.scalar("SELECT count(*) FROM text_chunks"), chunks);
}

TEST_F(StoreTest, RemovingLongTextsLeavesNoIndexBehind) {
  auto s = open();
  const auto first = add(*s, text_entry(long_text()));
  const auto second = add(*s, text_entry("Second. " + long_text() + " Ostrich"));
  ASSERT_TRUE(s->wait_for_search_index().has_value());
  ASSERT_TRUE(s->remove(first).value());
  ASSERT_TRUE(s->wait_for_search_index().has_value());
  // The other long text keeps its own chunks.
  EXPECT_EQ(ids(*s, ListFilter::all, "zebrafinch"), (std::vector<std::int64_t>{second}));
  EXPECT_EQ(ids(*s, ListFilter::all, "ostrich"), (std::vector<std::int64_t>{second}));
  RawDb db(config().database);
  // Both texts' chunks were merged once indexed, before one text's chunks were dropped.
  db.exec("INSERT INTO chunks_fts(chunks_fts, rank) VALUES ('integrity-check', 1)");
  EXPECT_EQ(db.scalar("SELECT count(*) FROM text_chunks WHERE id >> 20 = " + std::to_string(first)),
            0);
  EXPECT_EQ(s->clear().value(), 1u);
  ASSERT_TRUE(s->wait_for_search_index().has_value());
  EXPECT_TRUE(ids(*s, ListFilter::all, "zebrafinch").empty());
  EXPECT_EQ(index_rows(db), 0);
  db.exec("INSERT INTO chunks_fts(chunks_fts, rank) VALUES ('integrity-check', 1)");
  EXPECT_EQ(db.scalar("SELECT count(*) FROM chunks_fts WHERE chunks_fts MATCH 'zebrafinch'"), 0);
  EXPECT_EQ(db.scalar("SELECT count(*) FROM pragma_integrity_check WHERE integrity_check = 'ok'"),
            1);
}

TEST_F(StoreTest, MigratesAVersionThreeFile) {
  const std::string text = long_text();
  {
    RawDb raw(config().database);
    // The version 3 layout, its index filled as that daemon did (the texts are ASCII, where
    // folding is lower-casing).
    raw.exec(R"sql(
      CREATE TABLE entries(
        id INTEGER PRIMARY KEY AUTOINCREMENT,
        kind TEXT NOT NULL CHECK (kind IN ('text','image','files')),
        preview TEXT, image_name TEXT, width INTEGER, height INTEGER, files_preview TEXT,
        file_count INTEGER, source_app TEXT, created_at INTEGER NOT NULL,
        pinned INTEGER NOT NULL DEFAULT 0, seq INTEGER NOT NULL, order_key INTEGER,
        content_hash TEXT, text TEXT, files TEXT, paths TEXT);
      CREATE TABLE meta(key TEXT PRIMARY KEY, value INTEGER NOT NULL);
      INSERT INTO meta VALUES ('next_seq', 3);
      CREATE UNIQUE INDEX entries_order ON entries(order_key);
      CREATE UNIQUE INDEX entries_content ON entries(kind, content_hash);
      CREATE INDEX entries_kind_order ON entries(kind, order_key);
      CREATE VIRTUAL TABLE entries_fts USING fts5(text, paths, content='', tokenize='trigram');
    )sql");
    sqlite3_stmt* st = nullptr;
    sqlite3_prepare_v2(raw.db,
                       "INSERT INTO entries(id, kind, preview, created_at, seq, order_key, "
                       "content_hash, text) VALUES (1, 'text', substr(?1, 1, 2048), 100, 1, 1, "
                       "'t1', ?1), (2, 'text', NULL, 101, 2, 2, 't2', 'Short Note')",
                       -1, &st, nullptr);
    sqlite3_bind_text(st, 1, text.c_str(), static_cast<int>(text.size()), SQLITE_STATIC);
    EXPECT_EQ(sqlite3_step(st), SQLITE_DONE);
    sqlite3_finalize(st);
    raw.exec(R"sql(
      INSERT INTO entries_fts(rowid, text, paths) SELECT order_key, lower(text), NULL FROM entries;
      CREATE TRIGGER entries_fts_insert AFTER INSERT ON entries BEGIN SELECT 1; END;
      CREATE TRIGGER entries_fts_delete AFTER DELETE ON entries BEGIN SELECT 1; END;
      CREATE TRIGGER entries_fts_update AFTER UPDATE OF order_key, text, paths ON entries BEGIN
        SELECT 1; END;
      PRAGMA user_version = 3;
    )sql");
  }
  auto s = open();
  ASSERT_TRUE(s);
  EXPECT_EQ(ids(*s, ListFilter::all, "early"), (std::vector<std::int64_t>{1}));
  ASSERT_TRUE(s->wait_for_search_index().has_value());
  EXPECT_EQ(ids(*s, ListFilter::all, "zebrafinch"), (std::vector<std::int64_t>{1}));
  EXPECT_EQ(ids(*s, ListFilter::all, "note"), (std::vector<std::int64_t>{2}));
  ASSERT_TRUE(s->remove(1).value());
  ASSERT_TRUE(s->wait_for_search_index().has_value());
  EXPECT_EQ(ids(*s, ListFilter::all, "o"), (std::vector<std::int64_t>{2}));
  s.reset();
  expect_migrated_with_no_index_left(config().database);
}

// The file holding a text kept beside the database, read whole.
std::string file_text(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// A store that keeps any text over 64 KiB in a file (1 MiB in the daemon).
StoreConfig with_text_files(StoreConfig c) {
  c.text_file_bytes = 64 * 1024;
  return c;
}

TEST_F(StoreTest, VeryLargeTextsLiveInFilesThroughEveryChange) {
  auto s = open(with_text_files(config(3)));
  ASSERT_TRUE(s);
  const std::string text = long_text();
  const auto id = add(*s, text_entry(text));
  const auto second = add(*s, text_entry("Second. " + long_text()));
  const fs::path file = s->text_path(id);
  // The text is in its file alone, not in its row.
  EXPECT_EQ(file_text(file), text);
  RawDb db(config().database);
  EXPECT_EQ(db.scalar("SELECT count(*) FROM entries WHERE text IS NOT NULL"), 0);
  EXPECT_EQ(s->get(id).value()->text, text);
  EXPECT_EQ(s->list({ListFilter::all, "", std::nullopt}).value().back().text->size(), 2048u);
  // Its rest is indexed from the file.
  ASSERT_TRUE(s->wait_for_search_index().has_value());
  EXPECT_EQ(ids(*s, ListFilter::all, "zebrafinch"), (std::vector<std::int64_t>{second, id}));
  EXPECT_EQ(ids(*s, ListFilter::all, "boundaryword"), (std::vector<std::int64_t>{second, id}));
  // Copied again, it moves to the top and its file stays as it was.
  EXPECT_TRUE(s->add(text_entry(text), ++clock).value().existed);
  EXPECT_TRUE(s->touch(id, ++clock).value());
  EXPECT_EQ(s->newest().value()->text, text);
  EXPECT_EQ(file_text(file), text);

  // Removal, pruning and clearing each take the file with the entry.
  ASSERT_TRUE(s->remove(id).value());
  ASSERT_TRUE(s->wait_for_search_index().has_value());  // the worker deletes the file
  EXPECT_FALSE(fs::exists(file));
  EXPECT_FALSE(s->get(id).value().has_value());
  const auto third = add(*s, text_entry("Third. " + long_text()));
  add(*s, text_entry("a"));
  add(*s, text_entry("b"));  // four unpinned: the oldest, `second`, goes
  ASSERT_TRUE(s->wait_for_search_index().has_value());
  EXPECT_FALSE(fs::exists(s->text_path(second)));
  EXPECT_TRUE(fs::exists(s->text_path(third)));
  EXPECT_EQ(s->clear().value(), 3u);
  ASSERT_TRUE(s->wait_for_search_index().has_value());
  EXPECT_FALSE(fs::exists(s->text_path(third)));
  EXPECT_TRUE(fs::is_empty(file.parent_path()));
  EXPECT_EQ(db.scalar("SELECT count(*) FROM text_files"), 0);
  EXPECT_EQ(index_rows(db), 0);
}

// After a stop at any point, files and rows agree again and no entry is answered with a text
// that is not the one copied.
TEST_F(StoreTest, OpenMakesTextFilesAndRowsAgree) {
  const auto c = with_text_files(config());
  std::int64_t kept = 0, missing = 0, cut = 0;
  fs::path dir_of_texts;
  {
    auto s = open(c);
    ASSERT_TRUE(s);
    kept = add(*s, text_entry("Kept. " + long_text()));
    missing = add(*s, text_entry("Missing. " + long_text()));
    cut = add(*s, text_entry("Cut. " + long_text()));
    dir_of_texts = s->text_path(kept).parent_path();
    fs::remove(s->text_path(missing));
    fs::resize_file(s->text_path(cut), 1000);
  }
  std::ofstream(dir_of_texts / "900.txt") << "never committed";
  std::ofstream(dir_of_texts / "901.txt.Ab12Cd") << "half written";
  // Names the store never gives are someone else's files: left alone.
  std::ofstream(dir_of_texts / "notes.txt") << "mine";
  std::ofstream(dir_of_texts / "902.txt.bak") << "mine";
  auto s = open(c);
  ASSERT_TRUE(s);
  EXPECT_EQ(ids(*s), (std::vector<std::int64_t>{kept}));
  EXPECT_FALSE(s->get(cut).value().has_value());
  EXPECT_EQ(s->get(kept).value()->text, "Kept. " + long_text());
  std::vector<std::string> left;
  for (const auto& f : fs::directory_iterator(dir_of_texts)) {
    left.push_back(f.path().filename().string());
  }
  std::sort(left.begin(), left.end());
  EXPECT_EQ(left,
            (std::vector<std::string>{std::to_string(kept) + ".txt", "902.txt.bak", "notes.txt"}));
  ASSERT_TRUE(s->wait_for_search_index().has_value());
  EXPECT_EQ(ids(*s, ListFilter::all, "zebrafinch"), (std::vector<std::int64_t>{kept}));
  // A file that goes while the daemon runs is an error, not a wrong text.
  fs::resize_file(s->text_path(kept), 10);
  EXPECT_FALSE(s->get(kept).has_value());
}

// A link placed in the store's folders is never followed. A texts folder that is a link (to a
// folder of the user's documents) keeps the store from opening, with the folder named, and
// nothing in its target is swept or tightened; a picture that is a link keeps its target's mode.
TEST_F(StoreTest, LinksInItsFoldersAreNeverFollowed) {
  TempDir outside;
  const fs::path letter = outside.path() / "letter.txt";
  const fs::path photo = outside.path() / "photo.png";
  std::ofstream(letter) << "dear";
  std::ofstream(photo) << "png";
  for (const auto& p : {outside.path(), letter, photo}) {
    fs::permissions(p, fs::perms(fs::is_directory(p) ? 0755 : 0644));
  }
  const auto c = with_text_files(config());
  std::int64_t picture_id = 0;
  {
    auto s = open(c);
    ASSERT_TRUE(s);
    NewEntry image;
    image.kind = EntryKind::Image;
    const auto png = testing::make_png(2, 2);
    image.png = png;
    picture_id = add(*s, image);
  }
  const fs::path texts = c.database.parent_path() / "texts";
  fs::remove_all(texts);
  fs::create_directory_symlink(outside.path(), texts);
  auto refused = Store::open(c);
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(refused.error(), "the folder " + texts.string() + " is a symbolic link; not using it");
  EXPECT_TRUE(fs::exists(letter));
  EXPECT_TRUE(fs::exists(photo));
  auto mode_of = [](const fs::path& p) { return fs::status(p).permissions(); };
  EXPECT_EQ(mode_of(outside.path()), fs::perms(0755));
  EXPECT_EQ(mode_of(letter), fs::perms(0644));

  fs::remove(texts);
  const fs::path picture = c.images_dir / (std::to_string(picture_id) + ".png");
  fs::remove(picture);
  fs::create_symlink(photo, picture);
  auto reopened = open(c);
  ASSERT_TRUE(reopened);
  EXPECT_EQ(mode_of(photo), fs::perms(0644));
  EXPECT_TRUE(fs::exists(letter));
}

TEST_F(StoreTest, MigratesAVersionFourFile) {
  const std::string text = long_text();
  {
    // Version 4 is version 5 without the table of text files and its trigger: every text sat
    // in its row.
    auto c = config();
    c.text_file_bytes = std::numeric_limits<std::size_t>::max();
    auto s = open(c);
    ASSERT_TRUE(s);
    add(*s, text_entry(text));
    add(*s, text_entry("short note"));
    ASSERT_TRUE(s->wait_for_search_index().has_value());
  }
  {
    RawDb raw(config().database);
    raw.exec(
        "DROP TRIGGER text_files_delete; DROP TABLE text_files; "
        "ALTER TABLE entries DROP COLUMN from_primary; PRAGMA user_version = 4;");
  }
  auto s = open(with_text_files(config()));
  ASSERT_TRUE(s);
  // The older long text stays in its row and keeps working; a new one goes to a file.
  EXPECT_EQ(s->get(1).value()->text, text);
  EXPECT_EQ(ids(*s, ListFilter::all, "zebrafinch"), (std::vector<std::int64_t>{1}));
  EXPECT_TRUE(s->touch(1, ++clock).value());
  const auto newer = add(*s, text_entry("Newer. " + text));
  EXPECT_TRUE(fs::exists(s->text_path(newer)));
  ASSERT_TRUE(s->wait_for_search_index().has_value());
  EXPECT_EQ(ids(*s, ListFilter::all, "zebrafinch"), (std::vector<std::int64_t>{newer, 1}));
  ASSERT_TRUE(s->remove(1).value());
  EXPECT_EQ(s->get(newer).value()->text, "Newer. " + text);
  s.reset();
  RawDb check(config().database);
  EXPECT_EQ(check.scalar("PRAGMA user_version"), kSchemaVersion);
  EXPECT_EQ(
      check.scalar("SELECT count(*) FROM pragma_integrity_check WHERE integrity_check = 'ok'"), 1);
}

// Version 5 folded case only. Its index is made here from the current one by putting the accents
// back where the texts have them, in the first characters and in the rest of the long text.
TEST_F(StoreTest, MigratesAVersionFiveFileFoldingItsIndexAgain) {
  const std::string text = "Crème Brûlée. " + long_text();
  {
    auto s = open();
    add(*s, text_entry(text));
    add(*s, text_entry("Ørsted"));
    ASSERT_TRUE(s->wait_for_search_index().has_value());
  }
  {
    RawDb raw(config().database);
    raw.exec(R"sql(
      INSERT INTO entries_fts(entries_fts) VALUES ('delete-all');
      INSERT INTO entries_fts(rowid, text, paths)
        SELECT order_key, replace(lower(coalesce(preview, text)), 'Ø', 'ø'), lower(paths)
          FROM entries;
      UPDATE text_chunks SET body = replace(body, 'oz zebrafinch', 'őz zebrafinch');
      INSERT INTO chunks_fts(chunks_fts) VALUES ('rebuild');
      DELETE FROM text_grams WHERE gram = 'oz';
      INSERT INTO text_grams(gram, entry_id) VALUES ('ő', 1), ('őz', 1);
      ALTER TABLE entries DROP COLUMN from_primary;
      PRAGMA user_version = 5;
    )sql");
  }
  {
    auto c = config();
    c.index_in_background = false;  // stopped after one slice of the re-folding
    auto s = open(c);
    ASSERT_TRUE(s);
    EXPECT_EQ(ids(*s, ListFilter::all, "creme brulee"), (std::vector<std::int64_t>{1}));
    EXPECT_EQ(ids(*s, ListFilter::all, "orsted"), (std::vector<std::int64_t>{2}));
    // The rest is queued: its ASCII words are found in the old chunks meanwhile.
    EXPECT_EQ(ids(*s, ListFilter::all, "zebrafinch"), (std::vector<std::int64_t>{1}));
    EXPECT_TRUE(ids(*s, ListFilter::all, "oz zebrafinch").empty());
    ASSERT_TRUE(s->index_step().value());
  }
  auto s = open();
  ASSERT_TRUE(s);
  ASSERT_TRUE(s->wait_for_search_index().has_value());
  for (const char* query : {"oz zebrafinch", "ŐZ", "oz", "boundaryword", "CREME"}) {
    EXPECT_EQ(ids(*s, ListFilter::all, query), (std::vector<std::int64_t>{1})) << query;
  }
  // The removal takes out of the index exactly what the migration put in.
  ASSERT_TRUE(s->remove(1).value());
  ASSERT_TRUE(s->remove(2).value());
  ASSERT_TRUE(s->wait_for_search_index().has_value());
  s.reset();
  expect_migrated_with_no_index_left(config().database);
}

// A history at its size limit, merged after every capture as the daemon does, with copies that
// come back, pins and prunes: the search index must stay sound and keep finding what is there.
TEST_F(StoreTest, SearchIndexStaysSoundThroughALongFullHistory) {
  StoreConfig c = config(1000);
  c.durable = false;
  auto opened = Store::open(c);
  ASSERT_TRUE(opened.has_value()) << opened.error();
  Store& s = **opened;
  const std::string filler(200, 'x');
  std::int64_t kept = 0;
  for (int i = 0; i < 1300; ++i) {
    // Every 50th copy repeats an earlier one, which moves it to the top.
    const int n = i % 50 == 49 ? i - 30 : i;
    auto added = s.add(text_entry("copy number " + std::to_string(n) + " " + filler), ++clock);
    ASSERT_TRUE(added.has_value()) << "copy " << i << ": " << added.error();
    if (i == 500) {
      kept = added->id;
      ASSERT_TRUE(s.set_pinned(kept, true).value());
    }
    ASSERT_TRUE(s.compact_search_index(64).has_value());
  }
  // The last copy repeated copy 1269; the pinned one stays first.
  const auto all = ids(s);
  ASSERT_GE(all.size(), 2u);
  EXPECT_EQ(all[0], kept);
  EXPECT_EQ(ids(s, ListFilter::all, "1269"), (std::vector<std::int64_t>{all[1]}));
  EXPECT_EQ(ids(s, ListFilter::all, "number 500"), (std::vector<std::int64_t>{kept}));
  opened->reset();
  RawDb check(c.database);
  check.exec("INSERT INTO entries_fts(entries_fts, rank) VALUES ('integrity-check', 1)");
  EXPECT_EQ(
      check.scalar("SELECT count(*) FROM pragma_integrity_check WHERE integrity_check = 'ok'"), 1);
}

// Everything the store writes is its owner's alone, whatever the umask; files an older version
// left readable are tightened when the store opens.
TEST_F(StoreTest, EveryFileIsOwnerOnly) {
  auto mode_of = [](const fs::path& p) {
    struct stat st {};
    return ::stat(p.c_str(), &st) == 0 ? st.st_mode & 07777 : 01000u;
  };
  const mode_t old_mask = ::umask(0);
  const auto c = config();
  fs::create_directories(c.images_dir);
  fs::permissions(c.images_dir.parent_path(), fs::perms(0755));
  {
    auto s = open();
    ASSERT_TRUE(s);
    add(*s, text_entry("a password"));
    const auto png = testing::make_png(2, 2);
    NewEntry image;
    image.kind = EntryKind::Image;
    image.png = png;
    const auto id = add(*s, image);
    const auto big = s->add(text_entry(std::string(s->config().text_file_bytes + 1, 'p')), ++clock);
    ASSERT_TRUE(big.has_value());
    for (const fs::path& p :
         {c.database, fs::path(c.database.string() + "-wal"),
          fs::path(c.database.string() + "-shm"), s->picture_path(id), s->text_path(big->id)}) {
      EXPECT_EQ(mode_of(p), 0600u) << p;
    }
    EXPECT_EQ(mode_of(c.images_dir), 0700u);
    EXPECT_EQ(mode_of(s->text_path(big->id).parent_path()), 0700u);
    EXPECT_EQ(mode_of(c.images_dir.parent_path()), 0700u);
  }
  ::umask(old_mask);
}

// A kept statement whose step failed runs with its next caller's values, not with the values
// of the failed run (which SQLite would otherwise keep, refusing the new bindings).
TEST_F(StoreTest, AStatementThatFailedTakesItsNextValues) {
  RawDb raw(dir.path() / "stmt.sqlite3");
  auto st = sql::Stmt::prepare(raw.db, "SELECT abs(?1)");
  ASSERT_TRUE(st.has_value());
  EXPECT_FALSE(st->bind(1, std::numeric_limits<std::int64_t>::min()).step().has_value());
  auto row = st->bind(1, std::int64_t{-5}).step();
  ASSERT_TRUE(row.has_value()) << row.error();
  EXPECT_EQ(st->int64(0), 5);
  // A run left after its first row takes new values too.
  row = st->bind(1, std::int64_t{7}).step();
  ASSERT_TRUE(row.has_value() && *row);
  EXPECT_EQ(st->int64(0), 7);
}

}  // namespace
}  // namespace bw::daemon
