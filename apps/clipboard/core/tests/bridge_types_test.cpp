// The page's bridge types against the program: the command names of the page's `Commands` map
// are the command table's, the event names of its `Events` map the ones the program emits.
#include <gtest/gtest.h>

#include <cctype>
#include <fstream>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

#include "bw/app/app.hpp"
#include "bw/infra/event_sink.hpp"

namespace bw::app::testing {
namespace {

bool is_name_start(char c) {
  return std::isalpha(static_cast<unsigned char>(c)) != 0 || c == '_' || c == '$';
}
bool is_name_char(char c) {
  return is_name_start(c) || std::isdigit(static_cast<unsigned char>(c)) != 0;
}

// The member names at the top level of `interface <name> { ... }` in TypeScript text: a name or
// quoted name followed by `:` or `?:`. Comments, strings and nested types are skipped. Empty when
// the interface is missing or never closed.
std::vector<std::string> interface_members(const std::string& ts, const std::string& name) {
  std::smatch head;
  if (!std::regex_search(ts, head, std::regex("\\binterface\\s+" + name + "\\s*\\{"))) return {};
  std::vector<std::string> members;
  std::size_t i = static_cast<std::size_t>(head.position(0) + head.length(0));
  int depth = 1;
  bool expect_member = true;
  // After a member's name: `:` or `?:` makes it one.
  auto takes_colon = [&](std::size_t at) {
    while (at < ts.size() && std::isspace(static_cast<unsigned char>(ts[at])) != 0) ++at;
    if (at < ts.size() && ts[at] == '?') ++at;
    return at < ts.size() && ts[at] == ':';
  };
  while (i < ts.size()) {
    const char c = ts[i];
    if (ts.compare(i, 2, "//") == 0) {
      i = ts.find('\n', i);
      continue;
    }
    if (ts.compare(i, 2, "/*") == 0) {
      const auto end = ts.find("*/", i + 2);
      if (end == std::string::npos) return {};
      i = end + 2;
      continue;
    }
    if (c == '\'' || c == '"' || c == '`') {
      std::string text;
      std::size_t j = i + 1;
      for (; j < ts.size() && ts[j] != c; ++j) {
        if (ts[j] == '\\') ++j;
        if (j < ts.size()) text += ts[j];
      }
      i = j + 1;
      if (depth == 1 && expect_member && takes_colon(i)) members.push_back(text);
      expect_member = false;
      continue;
    }
    if (is_name_start(c)) {
      std::size_t j = i;
      while (j < ts.size() && is_name_char(ts[j])) ++j;
      const std::string word = ts.substr(i, j - i);
      i = j;
      if (depth != 1 || !expect_member) continue;
      if (takes_colon(i)) {
        members.push_back(word);
        expect_member = false;
      } else if (word != "readonly") {
        expect_member = false;
      }
      continue;
    }
    ++i;
    if (c == '{' || c == '(' || c == '[' || c == '<') {
      ++depth;
    } else if (c == '}' || c == ')' || c == ']' || (c == '>' && ts[i - 2] != '=')) {
      if (--depth == 0) return members;
    } else if (depth == 1 && (c == ';' || c == ',' || c == '\n')) {
      expect_member = true;
    } else if (depth == 1 && std::isspace(static_cast<unsigned char>(c)) == 0) {
      expect_member = false;
    }
  }
  return {};
}

std::string read_file(const char* path) {
  std::ifstream in(path);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

// What one side names and the other lacks, or empty when both name the same set.
std::string difference(const std::set<std::string>& page, const std::set<std::string>& program) {
  auto only = [](const std::set<std::string>& a, const std::set<std::string>& b) {
    std::string names;
    for (const auto& name : a) {
      if (!b.contains(name)) names += (names.empty() ? "" : ", ") + name;
    }
    return names;
  };
  std::string text;
  if (auto names = only(page, program); !names.empty()) text += "only in types.ts: " + names + ". ";
  if (auto names = only(program, page); !names.empty()) text += "only in the program: " + names;
  return text;
}

template <typename Names>
std::set<std::string> as_set(const Names& names) {
  std::set<std::string> set;
  for (const auto& name : names) set.emplace(name);
  return set;
}

class BridgeTypesTest : public ::testing::Test {
 protected:
  std::set<std::string> page_members(const std::string& interface) const {
    auto members = interface_members(types_, interface);
    EXPECT_FALSE(members.empty()) << "no members of interface " << interface << " in " << kPath;
    return as_set(members);
  }

  static constexpr const char* kPath = BW_BRIDGE_TYPES_TS;
  std::string types_ = read_file(kPath);
};

TEST_F(BridgeTypesTest, CommandsAreTheCommandTable) {
  EXPECT_EQ(difference(page_members("Commands"), as_set(command_names())), "");
}

TEST_F(BridgeTypesTest, EventsAreTheEmittedOnes) {
  EXPECT_EQ(difference(page_members("Events"), as_set(infra::kEvents)), "");
}

TEST(InterfaceMembers, ReadsTopLevelNamesOfEveryLayout) {
  const std::string ts = R"(
export interface Commandsish { wrong: 1 }
/** Commands: not this one */
export interface Commands {
  /** A doc comment: with a colon. */
  list_clipboard: {
    args: { filter: 'a' | 'b'; query: string };
    result: Entry[];
  };
  // get_gone: a comment
  get_shortcut: { args: Record<string, never>; result: string }
  readonly "clipboard://changed"?: unknown,
  'it\'s': (x: number) => Promise<void>;
  union:
    | 'text'
    | Other<{ nested: 1 }>;
  readonly: boolean
}
export interface After { late: 1 }
)";
  EXPECT_EQ(interface_members(ts, "Commands"),
            (std::vector<std::string>{"list_clipboard", "get_shortcut", "clipboard://changed",
                                      "it's", "union", "readonly"}));
  EXPECT_TRUE(interface_members(ts, "Missing").empty());
  EXPECT_TRUE(interface_members("interface Commands { a: 1;", "Commands").empty());
}

}  // namespace
}  // namespace bw::app::testing
