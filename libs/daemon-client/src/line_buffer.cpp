// Line splitting over one growing buffer.
#include "line_buffer.hpp"

#include <algorithm>
#include <cstring>

namespace bw::client {

LineBuffer::LineBuffer(std::size_t max_line) : max_line_(max_line) {}

std::optional<std::string_view> LineBuffer::take_line() {
  if (scanned_ < begin_) scanned_ = begin_;
  if (scanned_ < end_) {
    const void* found = std::memchr(data_.get() + scanned_, '\n', end_ - scanned_);
    if (found != nullptr) {
      const auto at = static_cast<std::size_t>(static_cast<const char*>(found) - data_.get());
      std::string_view line(data_.get() + begin_, at - begin_);
      begin_ = at + 1;
      scanned_ = begin_;
      return line;
    }
    scanned_ = end_;
  }
  return std::nullopt;
}

std::optional<std::string_view> LineBuffer::take_rest() {
  if (begin_ == end_) return std::nullopt;
  std::string_view rest(data_.get() + begin_, end_ - begin_);
  begin_ = scanned_ = end_;
  return rest;
}

std::span<char> LineBuffer::prepare(std::size_t min_free) {
  if (begin_ == end_) begin_ = scanned_ = end_ = 0;
  if (capacity_ - end_ < min_free && begin_ > 0) {
    // Move the partial line to the front before growing.
    std::memmove(data_.get(), data_.get() + begin_, end_ - begin_);
    end_ -= begin_;
    scanned_ -= begin_;
    begin_ = 0;
  }
  if (capacity_ - end_ < min_free) reserve(std::max(capacity_ * 2, end_ + min_free));
  return {data_.get() + end_, capacity_ - end_};
}

void LineBuffer::commit(std::size_t count) noexcept { end_ = std::min(end_ + count, capacity_); }

std::size_t LineBuffer::readable_after(std::string_view line) const noexcept {
  return static_cast<std::size_t>(data_.get() + capacity_ + kLinePadding - line.data());
}

bool LineBuffer::overflowed() const noexcept { return end_ - begin_ > max_line_; }

void LineBuffer::reserve(std::size_t capacity) {
  auto bigger = std::make_unique_for_overwrite<char[]>(capacity + kLinePadding);
  // The decoder reads into the padding; give it defined bytes.
  std::memset(bigger.get() + capacity, 0, kLinePadding);
  if (end_ > begin_) std::memcpy(bigger.get(), data_.get() + begin_, end_ - begin_);
  end_ -= begin_;
  scanned_ -= begin_;
  begin_ = 0;
  data_ = std::move(bigger);
  capacity_ = capacity;
}

}  // namespace bw::client
