// The six history commands: one request each over the daemon link; the daemon's answer, or the
// link's failure text, becomes the page's answer.
#include "bw/client/history.hpp"
#include "bw/infra/crash_reporter.hpp"
#include "bw/protocol/codec.hpp"
#include "commands.hpp"

namespace bw::app {
namespace {

// Completion of a request without a value: null for the page.
client::StatusDone answer_status(Answer answer) {
  return [answer = std::move(answer)](Status done) {
    if (done) {
      answer(std::string("null"));
    } else {
      answer(fail(std::move(done.error())));
    }
  };
}

}  // namespace

void list_clipboard_command(CommandContext& context, const Args& args, Answer answer) {
  auto filter = args.filter("filter");
  if (!filter) return answer(fail(std::move(filter.error())));
  auto query = args.string("query");
  if (!query) return answer(fail(std::move(query.error())));
  client::list(context.runtime, *filter, std::move(*query),
               [answer](Result<std::vector<protocol::ClipboardEntry>> entries) {
                 if (!entries) return answer(fail(std::move(entries.error())));
                 // Written straight to text: a list of a thousand entries through a DOM costs more
                 // than the whole exchange with the daemon.
                 std::string json;
                 try {
                   protocol::append_entries_json(json, *entries);
                 } catch (...) {
                   infra::report_panic(std::current_exception());
                   return answer(fail("could not hand the entries to the window"));
                 }
                 answer(std::move(json));
               });
}

void copy_entry_command(CommandContext& context, const Args& args, Answer answer) {
  auto id = args.integer("id");
  if (!id) return answer(fail(std::move(id.error())));
  client::copy(context.runtime, *id, answer_status(std::move(answer)));
}

void copy_many_command(CommandContext& context, const Args& args, Answer answer) {
  auto ids = args.integers("ids");
  if (!ids) return answer(fail(std::move(ids.error())));
  client::copy_many(context.runtime, std::move(*ids), answer_status(std::move(answer)));
}

void pin_entry_command(CommandContext& context, const Args& args, Answer answer) {
  auto id = args.integer("id");
  if (!id) return answer(fail(std::move(id.error())));
  auto pinned = args.boolean("pinned");
  if (!pinned) return answer(fail(std::move(pinned.error())));
  client::pin(context.runtime, *id, *pinned, answer_status(std::move(answer)));
}

void remove_entry_command(CommandContext& context, const Args& args, Answer answer) {
  auto id = args.integer("id");
  if (!id) return answer(fail(std::move(id.error())));
  client::remove(context.runtime, *id, answer_status(std::move(answer)));
}

void clear_history_command(CommandContext& context, const Args&, Answer answer) {
  client::clear(context.runtime, answer_status(std::move(answer)));
}

}  // namespace bw::app
