// The one-line text form of responses used in "unexpected response" messages.
#include <gtest/gtest.h>

#include "bw/protocol/codec.hpp"

namespace bw::protocol {
namespace {

TEST(DescribeResponse, TextForms) {
  ClipboardEntry entry;
  entry.id = 42;
  entry.kind = EntryKind::Text;
  auto hist = [](ClipboardHistoryResponse r) {
    return Response{response::ClipboardHistory{std::move(r)}};
  };
  const std::vector<std::pair<Response, std::string>> cases = {
      {response::Pong{4}, "Pong { version: 4 }"},
      {response::Ack{}, "Ack"},
      {response::End{}, "End"},
      {response::Error{"daemon busy"}, "Error { message: \"daemon busy\" }"},
      {response::Error{"two\nlines \"q\" \\ \x01 é"},
       "Error { message: \"two\\nlines \\\"q\\\" \\\\ \\u0001 é\" }"},
      {hist(history::Ok{}), "ClipboardHistory(Ok)"},
      {hist(history::Error{"no entry with id 42"}),
       "ClipboardHistory(Error { message: \"no entry with id 42\" })"},
      {hist(history::Entries{}), "ClipboardHistory(Entries { entries: [0 entries] })"},
      {hist(history::Entries{{entry}}), "ClipboardHistory(Entries { entries: [1 entry] })"},
      {hist(history::Entries{{entry, entry}}),
       "ClipboardHistory(Entries { entries: [2 entries] })"},
      {hist(history::Entry{entry}),
       "ClipboardHistory(Entry { entry: ClipboardEntry { id: 42, kind: \"text\" } })"},
      {hist(history::Entry{}), "ClipboardHistory(Entry { entry: null })"},
      {response::Event{event::ClipboardChanged{"copied"}},
       "Event(ClipboardChanged { reason: \"copied\" })"},
      {response::Event{event::Unknown{"progress"}}, "Event(Unknown { event: \"progress\" })"},
  };
  for (const auto& [response, text] : cases) EXPECT_EQ(describe_response(response), text);
  EXPECT_EQ(describe_history_response(history::Ok{}), "Ok");
}

}  // namespace
}  // namespace bw::protocol
