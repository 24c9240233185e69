// The history requests offered with completion callbacks, and their blocking forms.
#include "bw/client/history.hpp"

#include <fmt/format.h>

#include <future>
#include <variant>

#include "bw/protocol/codec.hpp"
#include "exchange.hpp"
#include "runtime_impl.hpp"

namespace bw::client {

namespace proto = bw::protocol;

namespace {

bw::Status expect_ok(bw::Result<proto::ClipboardHistoryResponse> answer) {
  if (!answer) return bw::fail(std::move(answer.error()));
  if (std::holds_alternative<proto::history::Ok>(*answer)) return {};
  if (auto* error = std::get_if<proto::history::Error>(&*answer))
    return bw::fail(std::move(error->message));
  return bw::fail(
      fmt::format("unexpected response: {}", proto::describe_history_response(*answer)));
}

bw::Result<std::vector<ClipboardEntry>> expect_entries(
    bw::Result<proto::ClipboardHistoryResponse> answer) {
  if (!answer) return bw::fail(std::move(answer.error()));
  if (auto* entries = std::get_if<proto::history::Entries>(&*answer))
    return std::move(entries->entries);
  if (auto* error = std::get_if<proto::history::Error>(&*answer))
    return bw::fail(std::move(error->message));
  return bw::fail(
      fmt::format("unexpected response: {}", proto::describe_history_response(*answer)));
}

bw::Result<std::optional<ClipboardEntry>> expect_entry(
    bw::Result<proto::ClipboardHistoryResponse> answer) {
  if (!answer) return bw::fail(std::move(answer.error()));
  if (auto* entry = std::get_if<proto::history::Entry>(&*answer)) return std::move(entry->entry);
  if (auto* error = std::get_if<proto::history::Error>(&*answer))
    return bw::fail(std::move(error->message));
  return bw::fail(
      fmt::format("unexpected response: {}", proto::describe_history_response(*answer)));
}

// Runs one history request as its own task and hands the interpreted answer to `done`.
template <class Done, class Interpret>
void start_request(Runtime& runtime, proto::ClipboardHistoryRequest request, HistoryConfig config,
                   Done done, Interpret interpret) {
  spawn_task(runtime,
             [](proto::ClipboardHistoryRequest req, HistoryConfig cfg, Done finished,
                Interpret read_answer) -> asio::awaitable<void> {
               auto answer = co_await clipboard_history(std::move(req), cfg);
               finished(read_answer(std::move(answer)));
             }(std::move(request), config, std::move(done), interpret));
}

// Waits for a callback-style request to finish.
template <class T, class Start>
T wait_for(Start start) {
  std::promise<T> promise;
  auto future = promise.get_future();
  start([&promise](T value) { promise.set_value(std::move(value)); });
  return future.get();
}

}  // namespace

void list(Runtime& runtime, ClipboardFilter filter, std::string query, EntriesDone done,
          HistoryConfig config) {
  start_request(runtime, proto::history::List{filter, std::move(query), std::nullopt}, config,
                std::move(done), expect_entries);
}

void copy(Runtime& runtime, std::int64_t id, StatusDone done, HistoryConfig config) {
  start_request(runtime, proto::history::Copy{id}, config, std::move(done), expect_ok);
}

void copy_many(Runtime& runtime, std::vector<std::int64_t> ids, StatusDone done,
               HistoryConfig config) {
  start_request(runtime, proto::history::CopyMany{std::move(ids)}, config, std::move(done),
                expect_ok);
}

void pin(Runtime& runtime, std::int64_t id, bool pinned, StatusDone done, HistoryConfig config) {
  start_request(runtime, proto::history::Pin{id, pinned}, config, std::move(done), expect_ok);
}

void remove(Runtime& runtime, std::int64_t id, StatusDone done, HistoryConfig config) {
  start_request(runtime, proto::history::Remove{id}, config, std::move(done), expect_ok);
}

void clear(Runtime& runtime, StatusDone done, HistoryConfig config) {
  start_request(runtime, proto::history::Clear{}, config, std::move(done), expect_ok);
}

void get(Runtime& runtime, std::int64_t id, EntryDone done, HistoryConfig config) {
  start_request(runtime, proto::history::Get{id}, config, std::move(done), expect_entry);
}

namespace blocking {

bw::Result<std::vector<ClipboardEntry>> list(Runtime& runtime, ClipboardFilter filter,
                                             std::string query, HistoryConfig config) {
  return wait_for<bw::Result<std::vector<ClipboardEntry>>>(
      [&](auto done) { client::list(runtime, filter, std::move(query), std::move(done), config); });
}

bw::Status copy(Runtime& runtime, std::int64_t id, HistoryConfig config) {
  return wait_for<bw::Status>(
      [&](auto done) { client::copy(runtime, id, std::move(done), config); });
}

bw::Status copy_many(Runtime& runtime, std::vector<std::int64_t> ids, HistoryConfig config) {
  return wait_for<bw::Status>(
      [&](auto done) { client::copy_many(runtime, std::move(ids), std::move(done), config); });
}

bw::Status pin(Runtime& runtime, std::int64_t id, bool pinned, HistoryConfig config) {
  return wait_for<bw::Status>(
      [&](auto done) { client::pin(runtime, id, pinned, std::move(done), config); });
}

bw::Status remove(Runtime& runtime, std::int64_t id, HistoryConfig config) {
  return wait_for<bw::Status>(
      [&](auto done) { client::remove(runtime, id, std::move(done), config); });
}

bw::Status clear(Runtime& runtime, HistoryConfig config) {
  return wait_for<bw::Status>([&](auto done) { client::clear(runtime, std::move(done), config); });
}

bw::Result<std::optional<ClipboardEntry>> get(Runtime& runtime, std::int64_t id,
                                              HistoryConfig config) {
  return wait_for<bw::Result<std::optional<ClipboardEntry>>>(
      [&](auto done) { client::get(runtime, id, std::move(done), config); });
}

}  // namespace blocking

}  // namespace bw::client
