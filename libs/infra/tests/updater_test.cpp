// The updater's rules that need no network: its settings file, the version answer and its order,
// entry names, the libraries it opens and the options it sets on them.
#include "bw/infra/updater.hpp"

#include <sys/stat.h>

#include <fstream>
#include <functional>

#include "test_support.hpp"
#include "updater/archive_library.hpp"
#include "updater/curl_library.hpp"
#include "updater/http.hpp"
#include "updater/release.hpp"
#include "updater/sodium_library.hpp"
#include "updater/unpack.hpp"
#include "updater/version_service.hpp"

namespace {

using Updater = bw::infra::testing::DataRootTest;

TEST_F(Updater, ContinuesAndTouchesNothingWithoutItsSettings) {
  // With no updater.json in root_, the updater reports Continue and must not create anything in
  // root_.
  auto outcome = bw::infra::run_updater({"Clipboard", "Clipboard", "2.0.7"});
  ASSERT_TRUE(outcome.has_value()) << outcome.error();
  EXPECT_EQ(*outcome, bw::infra::UpdateOutcome::Continue);
  EXPECT_TRUE(std::filesystem::is_empty(root_)) << "the updater must create nothing";
}

// A start of a package or of a build from source maps none of them, nor what they bring.
TEST_F(Updater, AStartWithoutItsSettingsMapsNoneOfItsLibraries) {
  const auto child =
      bw::infra::testing::run_child({"updater-start", "Clipboard", "Clipboard", "2.0.7"});
  ASSERT_EQ(child.exit_status, 0) << child.err;
  // An empty list after "mapped:" means no updater library was loaded.
  EXPECT_EQ(child.err, "outcome continue\nmapped:\n");
}

TEST(UpdaterLibraries, AreErrorsNamingWhatIsMissingWhenAbsentOrIncomplete) {
  // A successful open yields an empty text, and no expected fault starts with that, so an
  // unexpected success fails the check.
  const auto failure = [](auto opened) { return opened ? std::string() : opened.error(); };
  // An absent file must fail to load. libc.so.6 loads, but lacks the symbol each loader looks for,
  // and that symbol is named in the error.
  const std::pair<std::function<std::string()>, std::string> cases[] = {
      {[&] { return failure(bw::infra::updater::open_curl_library("libbw-absent.so.0")); },
       "the HTTP library cannot be loaded: libbw-absent.so.0: cannot open"},
      {[&] { return failure(bw::infra::updater::open_archive_library("libbw-absent.so.0")); },
       "the archive library cannot be loaded: libbw-absent.so.0: cannot open"},
      {[&] { return failure(bw::infra::updater::open_sodium_library("libbw-absent.so.0")); },
       "the signature library cannot be loaded: libbw-absent.so.0: cannot open"},
      {[&] { return failure(bw::infra::updater::open_curl_library("libc.so.6")); },
       "the HTTP library cannot be loaded: libc.so.6 has no curl_global_init"},
      {[&] { return failure(bw::infra::updater::open_archive_library("libc.so.6")); },
       "the archive library cannot be loaded: libc.so.6 has no archive_read_new"},
      {[&] { return failure(bw::infra::updater::open_sodium_library("libc.so.6")); },
       "the signature library cannot be loaded: libc.so.6 has no sodium_init"},
  };
  for (const auto& [open, fault] : cases) EXPECT_TRUE(open().starts_with(fault)) << open();
}

TEST(UpdaterTexts, StatusesHaveTheirRegisteredReasonPhrases) {
  const std::pair<long, std::string> cases[] = {
      {100, "100 Continue"},
      {200, "200 OK"},
      {226, "226 IM Used"},
      {303, "303 See Other"},
      {404, "404 Not Found"},
      {409, "409 Conflict"},
      {413, "413 Content Too Large"},
      {422, "422 Unprocessable Content"},
      {451, "451 Unavailable For Legal Reasons"},
      {507, "507 Insufficient Storage"},
      {511, "511 Network Authentication Required"},
      {306, "306 <unknown status code>"},  // registered as unused
      {418, "418 <unknown status code>"},
      {599, "599 <unknown status code>"},
      {0, "0 <unknown status code>"},
  };
  for (const auto& [status, text] : cases) EXPECT_EQ(bw::infra::updater::status_text(status), text);
}

// The download's client is built first; a libcurl that cannot be loaded fails that step, before
// any request.
TEST_F(Updater, ADownloadWithoutLibcurlFailsToBuildItsClient) {
  const auto folder = root_ / "libs";
  std::filesystem::create_directories(folder);
  // A text file named like libcurl is placed first on LD_LIBRARY_PATH, so loading finds it and
  // fails.
  std::ofstream(folder / "libcurl.so.4") << "not a library";
  const std::string address = "https://127.0.0.1:9/Clipboard/ClipboardLinux.zip";
  const auto child =
      bw::infra::testing::run_child({"download", address}, {"LD_LIBRARY_PATH=" + folder.string()});
  // The error must come from building the client, before the address is ever contacted.
  EXPECT_TRUE(child.err.starts_with("failed to build HTTP client for downloading " + address +
                                    ": the HTTP library cannot be loaded: "))
      << child.err;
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
    // The mode is set explicitly after writing, so each case is judged with exactly the mode it
    // lists.
    ASSERT_EQ(::chmod(path.c_str(), c.mode), 0);
    auto outcome = bw::infra::run_updater({"Clipboard", "Clipboard", "2.0.7"});
    ASSERT_FALSE(outcome.has_value()) << c.fault;
    // Each refusal must name the settings file and its fault.
    EXPECT_NE(outcome.error().find(path.string()), std::string::npos) << outcome.error();
    EXPECT_NE(outcome.error().find(c.fault), std::string::npos) << outcome.error();
    // Nothing may be created for the app.
    EXPECT_FALSE(std::filesystem::exists(root_ / "Clipboard"));
  }
}

TEST(VersionAnswer, IsTrimmedOfBlanksThenOfQuotes) {
  // Blanks are trimmed before quotes. So "\" 2.0.6 \"" keeps the blanks inside its quotes, all
  // leading and trailing quotes go, and blanks alone leave an empty text.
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
  // Names resolve against the install folder: a/b/../../c ends back at its top and is accepted,
  // while a/../../evil.txt ends one level above it. Backslashes count as separators, and an
  // embedded NUL or an empty name is refused.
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

TEST(VersionOrder, IsByNumbersAndNothingForOtherTexts) {
  using bw::infra::updater::compare_versions;
  // Each pair: the newer first.
  const std::pair<std::string, std::string> newer[] = {
      {"2.0.8", "2.0.7"},
      {"2.0.10", "2.0.9"},
      {"2.0.7", "1.99.99"},
      {"3", "2.99"},
      {"2.0.100000000000000000000000", "2.0.99999999999999999999999"},
  };
  for (const auto& [a, b] : newer) {
    EXPECT_EQ(compare_versions(a, b), std::strong_ordering::greater) << a << " vs " << b;
    EXPECT_EQ(compare_versions(b, a), std::strong_ordering::less) << b << " vs " << a;
  }
  // Missing trailing parts count as zero, and leading zeros are ignored.
  EXPECT_EQ(compare_versions("2.1", "2.1.0"), std::strong_ordering::equal);
  EXPECT_EQ(compare_versions("02.0.07", "2.0.7"), std::strong_ordering::equal);
  // Any text that is not dot-separated digits has no order, including a leading blank or an empty
  // part.
  for (const char* text : {"2.0.8-rc1", "v2.0.8", "2..8", "2.0.8.", "", " 2.0.8"}) {
    EXPECT_EQ(compare_versions(text, "2.0.7"), std::nullopt) << text;
  }
}

// A libcurl that refuses one option, as one built without a scheme or older than an option does.
CURLoption refused_option;
bool performed = false;

// Same variadic signature as curl_easy_setopt, so the stub can replace it in the library table.
CURLcode refusing_setopt(CURL*, CURLoption option, ...) {
  return option == refused_option ? CURLE_UNKNOWN_OPTION : CURLE_OK;
}

CURLcode recording_perform(CURL*) {
  performed = true;
  return CURLE_OK;
}

TEST(HttpClient, SendsNothingWhenLibcurlRefusesAnOptionThatGuardsTheRequest) {
  auto real = bw::infra::updater::curl_library();
  ASSERT_TRUE(real.has_value()) << real.error();
  // A copy of the real library table, in which only setopt and perform are replaced.
  bw::infra::updater::CurlLibrary curl = **real;
  curl.curl_easy_setopt = refusing_setopt;
  curl.curl_easy_perform = recording_perform;
  auto client = bw::infra::updater::HttpClient::build(curl);
  ASSERT_TRUE(client.has_value()) << client.error();
  bw::infra::updater::HttpRequest request;
  request.url = "https://127.0.0.1:9/Clipboard/ClipboardLinux.zip";
  request.body_limit = 4096;
  // A body limit and a CA file are filled in, so the request has values to pass for the options
  // that carry them.
  request.ca_file = "/nowhere/ca.pem";
  const std::pair<CURLoption, std::string> cases[] = {
      {CURLOPT_PROTOCOLS_STR, "CURLOPT_PROTOCOLS_STR"},
      {CURLOPT_REDIR_PROTOCOLS_STR, "CURLOPT_REDIR_PROTOCOLS_STR"},
      {CURLOPT_MAXREDIRS, "CURLOPT_MAXREDIRS"},
      {CURLOPT_SSL_VERIFYPEER, "CURLOPT_SSL_VERIFYPEER"},
      {CURLOPT_SSL_VERIFYHOST, "CURLOPT_SSL_VERIFYHOST"},
      {CURLOPT_MAXFILESIZE_LARGE, "CURLOPT_MAXFILESIZE_LARGE"},
      {CURLOPT_CAINFO, "CURLOPT_CAINFO"},
      {CURLOPT_TIMEOUT_MS, "CURLOPT_TIMEOUT_MS"},
  };
  // Each guarding option is refused in turn. send must fail naming that option with libcurl's own
  // error text, and must never reach perform.
  for (const auto& [option, name] : cases) {
    refused_option = option;
    performed = false;
    auto response = client->send(request);
    ASSERT_FALSE(response.has_value()) << name;
    EXPECT_EQ(response.error(),
              "cannot set " + name + ": " + (*real)->curl_easy_strerror(CURLE_UNKNOWN_OPTION));
    EXPECT_FALSE(performed) << name;
  }
}

}  // namespace
