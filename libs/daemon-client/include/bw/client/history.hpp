// The history requests: each call opens its own connection to the daemon, sends one
// "clipboard_history" request and hands the answer to a completion callback.
//
// The callback runs exactly once, on a pool thread of the Runtime, with the value or the failure
// text as the user sees it ("daemon unavailable: ...", the daemon's own message, "unexpected
// response: Ok", ...). Callers need no Asio. If the Runtime is destroyed first the callback is
// never called.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "bw/client/config.hpp"
#include "bw/client/runtime.hpp"
#include "bw/infra/result.hpp"
#include "bw/protocol/messages.hpp"

namespace bw::client {

using bw::protocol::ClipboardEntry;
using bw::protocol::ClipboardFilter;

using EntriesDone = std::function<void(bw::Result<std::vector<ClipboardEntry>>)>;
using EntryDone = std::function<void(bw::Result<std::optional<ClipboardEntry>>)>;
using StatusDone = std::function<void(bw::Status)>;

// "list" with the filter, the query exactly as typed and no limit; the entries in the daemon's
// order. Any thread.
void list(Runtime& runtime, ClipboardFilter filter, std::string query, EntriesDone done,
          HistoryConfig config = {});

// "copy": the daemon puts the entry on the clipboard. Any thread.
void copy(Runtime& runtime, std::int64_t id, StatusDone done, HistoryConfig config = {});

// "copy_many" with the ids in the order given (an empty list is sent as it is). Any thread.
void copy_many(Runtime& runtime, std::vector<std::int64_t> ids, StatusDone done,
               HistoryConfig config = {});

// "pin" with the flag (false unpins). Any thread.
void pin(Runtime& runtime, std::int64_t id, bool pinned, StatusDone done,
         HistoryConfig config = {});

// "remove". Any thread.
void remove(Runtime& runtime, std::int64_t id, StatusDone done, HistoryConfig config = {});

// "clear": the daemon removes every unpinned entry. Any thread.
void clear(Runtime& runtime, StatusDone done, HistoryConfig config = {});

// "get" (our own daemon only): one entry with its whole text, or none. Any thread.
void get(Runtime& runtime, std::int64_t id, EntryDone done, HistoryConfig config = {});

// Blocking forms for command-line tools: they run the request on `runtime` and wait for it.
// Never from a pool thread of `runtime`.
namespace blocking {

bw::Result<std::vector<ClipboardEntry>> list(Runtime& runtime, ClipboardFilter filter,
                                             std::string query, HistoryConfig config = {});
bw::Status copy(Runtime& runtime, std::int64_t id, HistoryConfig config = {});
bw::Status copy_many(Runtime& runtime, std::vector<std::int64_t> ids, HistoryConfig config = {});
bw::Status pin(Runtime& runtime, std::int64_t id, bool pinned, HistoryConfig config = {});
bw::Status remove(Runtime& runtime, std::int64_t id, HistoryConfig config = {});
bw::Status clear(Runtime& runtime, HistoryConfig config = {});
bw::Result<std::optional<ClipboardEntry>> get(Runtime& runtime, std::int64_t id,
                                              HistoryConfig config = {});

}  // namespace blocking

}  // namespace bw::client
