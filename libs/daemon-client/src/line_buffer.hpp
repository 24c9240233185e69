// Splitting a byte stream into lines without I/O: the socket reads into this buffer in chunks and
// memchr finds each line feed, so a large answer is scanned once. Every line handed out is
// followed by at least kLinePadding readable bytes, which lets the JSON decoder read it in place.
#pragma once

#include <cstddef>
#include <memory>
#include <optional>
#include <span>
#include <string_view>

#include "bw/protocol/codec.hpp"

namespace bw::client {

inline constexpr std::size_t kLinePadding = bw::protocol::kDecodePadding;

class LineBuffer {
 public:
  // Lines longer than `max_line` bytes are refused (see overflowed()).
  explicit LineBuffer(std::size_t max_line = kDefaultMaxLine);
  // Keeps large storage as a spare, so the next large answer is read into pages that are already
  // mapped instead of growing (and faulting in) a new buffer.
  ~LineBuffer();

  LineBuffer(LineBuffer&&) noexcept = default;
  LineBuffer& operator=(LineBuffer&&) noexcept = default;

  // The next complete line, without its line feed, or nothing when no complete line is buffered.
  // The view stays valid until the next call of prepare(); the bytes from its start to
  // readable_after(line) are readable.
  std::optional<std::string_view> take_line();
  // What is left when the stream ended without a final line feed (nothing if no byte is left).
  std::optional<std::string_view> take_rest();

  // Free space to read into, at least `min_free` bytes. May move buffered bytes, which ends the
  // validity of lines handed out earlier.
  std::span<char> prepare(std::size_t min_free = kReadChunk);
  // Marks `count` bytes written into the span of prepare() as received.
  void commit(std::size_t count) noexcept;

  // Bytes readable from line.data() on (for the padded decoder).
  std::size_t readable_after(std::string_view line) const noexcept;
  // True once the partial line in the buffer has grown beyond max_line.
  bool overflowed() const noexcept;
  std::size_t buffered() const noexcept { return end_ - begin_; }

  static constexpr std::size_t kReadChunk = 64 * 1024;
  static constexpr std::size_t kDefaultMaxLine = 64 * 1024 * 1024;
  // Storage up to this size is kept for reuse by later connections.
  static constexpr std::size_t kKeepCapacity = 4 * 1024 * 1024;

 private:
  void reserve(std::size_t capacity);

  std::unique_ptr<char[]> data_;
  std::size_t capacity_ = 0;  // usable bytes; kLinePadding more are allocated behind them
  std::size_t begin_ = 0;     // first byte not yet handed out
  std::size_t scanned_ = 0;   // bytes before this have no line feed
  std::size_t end_ = 0;       // end of received bytes
  std::size_t max_line_;
};

}  // namespace bw::client
