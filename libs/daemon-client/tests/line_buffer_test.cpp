// Line splitting: chunk boundaries, several lines per chunk, the rest at the end of the stream,
// and the padding promised to the decoder.
#include "line_buffer.hpp"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

namespace bw::client {
namespace {

// Feeds `input` in chunks of `chunk` bytes and collects every line, then the rest.
std::vector<std::string> split(std::string_view input, std::size_t chunk) {
  LineBuffer buffer;
  std::vector<std::string> lines;
  for (std::size_t at = 0; at < input.size(); at += chunk) {
    const auto piece = input.substr(at, chunk);
    auto space = buffer.prepare(piece.size());
    std::memcpy(space.data(), piece.data(), piece.size());
    buffer.commit(piece.size());
    while (auto line = buffer.take_line()) {
      EXPECT_GE(buffer.readable_after(*line), line->size() + kLinePadding);
      lines.emplace_back(*line);
    }
  }
  if (auto rest = buffer.take_rest()) lines.emplace_back(*rest);
  return lines;
}

TEST(LineBuffer, SplitsLinesWhateverTheChunking) {
  const std::string big(300 * 1024, 'x');
  const std::string input = "a\nbc\n\n" + big + "\nlast";
  const std::vector<std::string> expected{"a", "bc", "", big, "last"};
  for (std::size_t chunk : {std::size_t{1}, std::size_t{3}, std::size_t{4096}, input.size()}) {
    EXPECT_EQ(split(input, chunk), expected) << "chunk " << chunk;
  }
}

TEST(LineBuffer, NoRestAfterAFinalLineFeed) {
  EXPECT_EQ(split("one\ntwo\n", 2), (std::vector<std::string>{"one", "two"}));
}

TEST(LineBuffer, ReportsALineBeyondTheLimit) {
  LineBuffer buffer(8);
  auto space = buffer.prepare(16);
  std::memcpy(space.data(), "0123456789", 10);
  buffer.commit(10);
  EXPECT_FALSE(buffer.take_line());
  EXPECT_TRUE(buffer.overflowed());
}

}  // namespace
}  // namespace bw::client
