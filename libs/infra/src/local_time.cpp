// Local time through the C library's zone rules, formatted by fmt.
#include "local_time.hpp"

#include <fmt/chrono.h>
#include <fmt/format.h>
#include <time.h>

#include <atomic>

namespace bw::infra::detail {
namespace {

// Seconds east of UTC, as the last local_now found them; read by the signal handler.
std::atomic<long> g_utc_offset{0};

std::tm local_tm(std::time_t when) {
  std::tm parts{};
  localtime_r(&when, &parts);
  g_utc_offset.store(parts.tm_gmtoff, std::memory_order_relaxed);
  return parts;
}

// Writes `value` as exactly `width` decimal digits, padded with zeros.
void put_digits(char* out, int width, long long value) noexcept {
  for (int i = width - 1; i >= 0; --i) {
    out[i] = static_cast<char>('0' + value % 10);
    value /= 10;
  }
}

}  // namespace

LocalStamp local_now() {
  auto now = std::chrono::system_clock::now();
  auto millis =
      std::chrono::duration_cast<std::chrono::milliseconds>(now.time_since_epoch()).count() % 1000;
  std::tm parts = local_tm(std::chrono::system_clock::to_time_t(now));
  return {fmt::format("{:%Y-%m-%d}", parts), fmt::format("{:%H:%M:%S}.{:03}", parts, millis)};
}

std::string local_date(std::chrono::system_clock::time_point when) {
  return fmt::format("{:%Y-%m-%d}", local_tm(std::chrono::system_clock::to_time_t(when)));
}

void local_now_signal_safe(std::span<char, 10> date, std::span<char, 12> time_of_day) noexcept {
  using namespace std::chrono;
  timespec ts{};
  clock_gettime(CLOCK_REALTIME, &ts);
  auto local = sys_seconds{seconds{ts.tv_sec + g_utc_offset.load(std::memory_order_relaxed)}};
  auto day = floor<days>(local);
  year_month_day ymd{day};
  hh_mm_ss hms{local - day};
  put_digits(&date[0], 4, static_cast<int>(ymd.year()));
  date[4] = '-';
  put_digits(&date[5], 2, static_cast<unsigned>(ymd.month()));
  date[7] = '-';
  put_digits(&date[8], 2, static_cast<unsigned>(ymd.day()));
  put_digits(&time_of_day[0], 2, hms.hours().count());
  time_of_day[2] = ':';
  put_digits(&time_of_day[3], 2, hms.minutes().count());
  time_of_day[5] = ':';
  put_digits(&time_of_day[6], 2, hms.seconds().count());
  time_of_day[8] = '.';
  put_digits(&time_of_day[9], 3, ts.tv_nsec / 1'000'000);
}

}  // namespace bw::infra::detail
