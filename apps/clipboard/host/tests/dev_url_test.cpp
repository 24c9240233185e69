// The development server's address: only a server on this machine gets the page's bridge.
#include "bw/host/dev_url.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <utility>

namespace {

TEST(DevUrl, OnlyAPlainAddressOfThisMachineIsTaken) {
  // Each as the window loads it: GLib's own writing of what it read.
  const std::pair<const char*, const char*> taken[] = {
      {"http://localhost:5173/", "http://localhost:5173/"},
      {"http://localhost", "http://localhost"},
      {"https://127.0.0.1:8443/index.html?x=1", "https://127.0.0.1:8443/index.html?x=1"},
      {"http://[::1]:5173/", "http://[::1]:5173/"},
      {"HTTP://LocalHost:5173/", "http://LocalHost:5173/"},
  };
  for (const auto& [text, loaded] : taken) {
    EXPECT_EQ(bw::host::local_dev_url(text), std::optional<std::string>(loaded)) << text;
  }
  const char* const refused[] = {
      // User info makes the host the part after the @: another machine.
      "http://localhost:1@evil.example/", "http://user@localhost:5173/", "http://@localhost/",
      // Other machines, other schemes, no scheme.
      "http://evil.example/", "http://localhost.evil.example/", "http://127.0.0.1.evil.example/",
      "http://127.0.0.2/", "file:///home/me/index.html", "ftp://localhost/", "localhost:5173",
      // What other parsers read differently is refused outright.
      "http://localhost\\@evil.example/", "http://local\thost/", "http://localhost /"};
  for (const char* text : refused) EXPECT_EQ(bw::host::local_dev_url(text), std::nullopt) << text;
}

}  // namespace
