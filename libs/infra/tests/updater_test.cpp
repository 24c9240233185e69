// The updater's rules that need no network: its settings file, the version answer, entry names.
#include "bw/infra/updater.hpp"

#include <sys/stat.h>

#include <fstream>

#include "test_support.hpp"
#include "updater/unpack.hpp"
#include "updater/version_service.hpp"

namespace {

using Updater = bw::infra::testing::DataRootTest;

TEST_F(Updater, ContinuesAndTouchesNothingWithoutItsSettings) {
  auto outcome = bw::infra::run_updater({"Clipboard", "Clipboard", "2.0.7"});
  ASSERT_TRUE(outcome.has_value()) << outcome.error();
  EXPECT_EQ(*outcome, bw::infra::UpdateOutcome::Continue);
  EXPECT_TRUE(std::filesystem::is_empty(root_)) << "the updater must create nothing";
}

TEST_F(Updater, NamesTheFileAndItsFaultAndUpdatesNothing) {
  const std::string good_key =
      R"("public_key": "RWQf6LRCGA9i53mlYecO4IzT51TGPpvWucNSCh1CBM0QTaLn73Y7GFO3")";
  struct Case {
    std::string text;
    unsigned mode;
    std::string fault;
  } cases[] = {
      {"{}", 0644, "may be read by group or others"},
      {"{\"version_api_base\": ", 0600, "is not valid JSON"},
      {R"({"version_api_base": "https://a/api", "version_api_code": "c",
           "downloads_base_url": "https://b/u"})",
       0600, "lacks the member \"public_key\""},
      {R"({"version_api_base": "http://a/api", "version_api_code": "c",
           "downloads_base_url": "https://b/u", )" +
           good_key + "}",
       0600, "\"version_api_base\" must be an https address"},
      {R"({"version_api_base": "https://a/api", "version_api_code": 5,
           "downloads_base_url": "https://b/u", )" +
           good_key + "}",
       0600, "\"version_api_code\" must be a non-empty text"},
  };
  const auto path = root_ / "updater.json";
  for (const auto& c : cases) {
    std::ofstream(path) << c.text;
    ASSERT_EQ(::chmod(path.c_str(), c.mode), 0);
    auto outcome = bw::infra::run_updater({"Clipboard", "Clipboard", "2.0.7"});
    ASSERT_FALSE(outcome.has_value()) << c.fault;
    EXPECT_NE(outcome.error().find(path.string()), std::string::npos) << outcome.error();
    EXPECT_NE(outcome.error().find(c.fault), std::string::npos) << outcome.error();
    EXPECT_FALSE(std::filesystem::exists(root_ / "Clipboard"));
  }
}

TEST(VersionAnswer, IsTrimmedOfBlanksThenOfQuotes) {
  const std::pair<std::string, std::string> cases[] = {
      {"2.0.8", "2.0.8"},   {"\"2.0.8\"", "2.0.8"},   {"  \"2.0.8\"\r\n", "2.0.8"},
      {"2.0.7\n", "2.0.7"}, {"\"\"2.0.6\"", "2.0.6"}, {"\" 2.0.6 \"", " 2.0.6 "},
      {" \n ", ""},
  };
  for (const auto& [body, version] : cases) {
    EXPECT_EQ(bw::infra::updater::parse_version_body(body), version) << body;
  }
}

TEST(EntryName, IsSafeOnlyWhenItStaysInsideTheInstallFolder) {
  const std::pair<std::string, bool> cases[] = {
      {"Clipboard", true},
      {"a/../b.txt", true},
      {"./b.txt", true},
      {"a/b/../../c", true},
      {"dir/", true},
      {"../evil.txt", false},
      {"/evil.txt", false},
      {"\\evil.txt", false},
      {"C:\\evil.txt", false},
      {"a/../../evil.txt", false},
      {"a\\..\\..\\evil", false},
      {"//server/share/x", false},
      {std::string("a\0b", 3), false},
      {"", false},
  };
  for (const auto& [name, safe] : cases) {
    EXPECT_EQ(bw::infra::updater::is_safe_entry_name(name), safe) << name;
  }
}

}  // namespace
