// The one-line text form of a response, used in messages about unexpected answers.
#include <fmt/format.h>

#include "bw/infra/overloaded.hpp"
#include "bw/protocol/codec.hpp"
#include "json_writer.hpp"

namespace bw::protocol {
namespace {

using bw::infra::Overloaded;

// A string in double quotes with quotes, backslashes and control characters escaped, so the
// text form never breaks a log line.
std::string quoted(std::string_view text) {
  // The writer's JSON string escaping produces the quoted form.
  detail::JsonWriter w;
  w.string(text);
  // view() refers into the local writer's buffer, which is gone after the return, so the text is
  // copied into a std::string first.
  return std::string(w.view());
}

// Shows only id and kind, so entry text and paths never reach an error message. The doubled braces
// are fmt escapes for literal braces.
std::string describe_entry(const ClipboardEntry& entry) {
  return fmt::format("ClipboardEntry {{ id: {}, kind: {} }}", entry.id,
                     quoted(kind_name(entry.kind)));
}

std::string describe_event(const StreamEvent& event) {
  // Each alternative of the event variant needs its own lambda here, or the visit does not
  // compile.
  return std::visit(Overloaded{
                        [](const event::ClipboardChanged& changed) {
                          return fmt::format("ClipboardChanged {{ reason: {} }}",
                                             quoted(changed.reason));
                        },
                        [](const event::Unknown& unknown) {
                          return fmt::format("Unknown {{ event: {} }}", quoted(unknown.event));
                        },
                    },
                    event);
}

}  // namespace

std::string describe_history_response(const ClipboardHistoryResponse& response) {
  return std::visit(Overloaded{
                        [](const history::Entries& entries) {
                          // Only the count is shown, never the entries themselves: 1 gives "[1
                          // entry]", while 0 or 3 give "[0 entries]" and "[3 entries]".
                          auto count = entries.entries.size();
                          return fmt::format("Entries {{ entries: [{} {}] }}", count,
                                             count == 1 ? "entry" : "entries");
                        },
                        [](const history::Entry& entry) {
                          // An unset entry is shown as null, e.g. "Entry { entry: null }".
                          return fmt::format(
                              "Entry {{ entry: {} }}",
                              entry.entry ? describe_entry(*entry.entry) : std::string("null"));
                        },
                        [](const history::Ok&) { return std::string("Ok"); },
                        [](const history::Error& error) {
                          return fmt::format("Error {{ message: {} }}", quoted(error.message));
                        },
                    },
                    response);
}

std::string describe_response(const Response& response) {
  return std::visit(Overloaded{
                        [](const response::Pong& pong) {
                          // fmt turns the doubled braces into literal ones, giving text such as
                          // "Pong { version: 3 }".
                          return fmt::format("Pong {{ version: {} }}", pong.version);
                        },
                        [](const response::Ack&) { return std::string("Ack"); },
                        [](const response::ClipboardHistory& history) {
                          return fmt::format("ClipboardHistory({})",
                                             describe_history_response(history.response));
                        },
                        [](const response::Event& event) {
                          return fmt::format("Event({})", describe_event(event.event));
                        },
                        [](const response::End&) { return std::string("End"); },
                        [](const response::Error& error) {
                          return fmt::format("Error {{ message: {} }}", quoted(error.message));
                        },
                        [](const response::Status& status) {
                          // Only the recording flag is shown, as true or false; the port, display
                          // and counts are left out.
                          return fmt::format("Status {{ recording: {} }}", status.recording);
                        },
                    },
                    response);
}

}  // namespace bw::protocol
