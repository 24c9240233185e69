// The development server's address: only a server on this machine gets the page's bridge.
#include "bw/host/dev_url.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <string>

namespace {

TEST(DevUrl, OnlyAPlainAddressOfThisMachineIsTaken) {
  const std::pair<const char*, std::optional<std::string>> cases[] = {
      {"http://localhost:5173/", "http://localhost:5173/"},
      {"http://localhost", "http://localhost"},
      {"https://127.0.0.1:8443/index.html?x=1", "https://127.0.0.1:8443/index.html?x=1"},
      {"http://[::1]:5173/", "http://[::1]:5173/"},
      {"HTTP://LocalHost:5173/", "http://LocalHost:5173/"},
      // User info makes the host the part after the @: another machine.
      {"http://localhost:1@evil.example/", std::nullopt},
      {"http://user@localhost:5173/", std::nullopt},
      {"http://@localhost/", std::nullopt},
      {"http://evil.example/", std::nullopt},
      {"http://localhost.evil.example/", std::nullopt},
      {"http://127.0.0.1.evil.example/", std::nullopt},
      {"http://127.0.0.2/", std::nullopt},
      {"file:///home/me/index.html", std::nullopt},
      {"ftp://localhost/", std::nullopt},
      {"localhost:5173", std::nullopt},
      // What other parsers read differently is refused outright.
      {"http://localhost\\@evil.example/", std::nullopt},
      {"http://local\thost/", std::nullopt},
      {"http://localhost /", std::nullopt},
  };
  for (const auto& [text, expected] : cases) {
    EXPECT_EQ(bw::host::local_dev_url(text), expected) << text;
  }
}

}  // namespace
