// Line splitting over one growing buffer.
#include "line_buffer.hpp"

#include <algorithm>
#include <cstring>
#include <mutex>
#include <utility>

namespace bw::client {

namespace {

// Spare storage kept between connections. Answers of a few hundred kilobytes are the rule (a long
// history listed in full); returning their storage to the allocator after every exchange and
// mapping it again for the next one costs more in page faults than the whole read. A connection
// may end on another pool thread than the one it started on, so the spares are shared.
struct Spares {
  static constexpr std::size_t kCount = 2;
  std::mutex mutex;
  std::unique_ptr<char[]> data[kCount];
  std::size_t capacity[kCount] = {};
};

Spares& spares() {
  // Never destroyed: a connection may still end while the process exits.
  static Spares* pool = new Spares();
  return *pool;
}

// The largest spare of at least `wanted` bytes, or nothing.
std::unique_ptr<char[]> take_spare(std::size_t wanted, std::size_t& capacity) {
  auto& pool = spares();
  std::lock_guard lock(pool.mutex);
  std::size_t best = Spares::kCount;
  for (std::size_t i = 0; i < Spares::kCount; ++i) {
    if (pool.data[i] && pool.capacity[i] >= wanted &&
        (best == Spares::kCount || pool.capacity[i] > pool.capacity[best])) {
      best = i;
    }
  }
  if (best == Spares::kCount) return nullptr;
  capacity = std::exchange(pool.capacity[best], 0);
  return std::move(pool.data[best]);
}

// Keeps `data` in place of the smallest spare if it is larger; frees whatever is not kept.
void give_spare(std::unique_ptr<char[]> data, std::size_t capacity) {
  auto& pool = spares();
  std::lock_guard lock(pool.mutex);
  std::size_t smallest = 0;
  for (std::size_t i = 1; i < Spares::kCount; ++i) {
    if (pool.capacity[i] < pool.capacity[smallest]) smallest = i;
  }
  if (capacity > pool.capacity[smallest]) {
    std::swap(pool.data[smallest], data);
    pool.capacity[smallest] = capacity;
  }
}

}  // namespace

LineBuffer::LineBuffer(std::size_t max_line) : max_line_(max_line) {}

LineBuffer::~LineBuffer() {
  if (data_ && capacity_ <= kKeepCapacity) give_spare(std::move(data_), capacity_);
}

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

void LineBuffer::commit(std::size_t count) noexcept {
  end_ = std::min(end_ + count, capacity_);
}

std::size_t LineBuffer::readable_after(std::string_view line) const noexcept {
  return static_cast<std::size_t>(data_.get() + capacity_ + kLinePadding - line.data());
}

bool LineBuffer::overflowed() const noexcept {
  return end_ - begin_ > max_line_;
}

void LineBuffer::reserve(std::size_t capacity) {
  std::size_t spare_capacity = 0;
  // Only a line that outgrows the first chunk takes a spare: held connections (a lease, a
  // subscription) keep a small buffer for their whole life.
  auto bigger = capacity > kReadChunk ? take_spare(capacity, spare_capacity) : nullptr;
  if (bigger) {
    // Its padding was zeroed when it was made and is never read into.
    capacity = spare_capacity;
  } else {
    bigger = std::make_unique_for_overwrite<char[]>(capacity + kLinePadding);
    // The decoder reads into the padding; give it defined bytes.
    std::memset(bigger.get() + capacity, 0, kLinePadding);
  }
  if (end_ > begin_) std::memcpy(bigger.get(), data_.get() + begin_, end_ - begin_);
  end_ -= begin_;
  scanned_ -= begin_;
  begin_ = 0;
  data_ = std::move(bigger);
  capacity_ = capacity;
}

}  // namespace bw::client
