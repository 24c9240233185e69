// The real brindlewharfd on an X display with the primary selection watched: a selection that
// grows replaces its earlier step, one from another program does not, selections are pruned
// before copies and never put back, one marked secret is never stored, and without the setting
// nothing selected is kept.
#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include "bw/testing/poll.hpp"
#include "bw/testing/process.hpp"
#include "daemon_fixture.hpp"
#include "daemon_process.hpp"
#include "test_owner.hpp"
#include "xclip.hpp"

namespace bw::daemon {
namespace {

using namespace std::chrono_literals;
using testing::DaemonProcess;
using testing::TestOwner;

class X11Primary : public DaemonFixture {
 protected:
  // Owns `selection` with `text`, with the password-manager hint when `hint` is set.
  static std::unique_ptr<TestOwner> own(const std::string& selection, const std::string& text,
                                        const std::string& hint = {}) {
    TestOwner::Options options;
    options.selection = selection;
    options.targets = {{"UTF8_STRING", "UTF8_STRING", text}};
    if (!hint.empty()) options.targets.push_back({"x-kde-passwordManagerHint", "STRING", hint});
    auto owner = TestOwner::start(std::move(options));
    EXPECT_TRUE(owner.has_value()) << owner.error();
    return owner ? std::move(*owner) : nullptr;
  }
  bool holds(const std::string& text) {
    const auto t = texts();
    return std::find(t.begin(), t.end(), text) != t.end();
  }
  bool recorded(const std::string& text) {
    return bw::testing::poll_until([&] { return holds(text); }, 10s);
  }
};

TEST_F(X11Primary, NothingSelectedIsKeptUnlessAsked) {
  DaemonProcess daemon(kExe, root_, {});
  ASSERT_TRUE(daemon.ready());
  auto selected = own("PRIMARY", "selected, never copied");
  auto copied = own("CLIPBOARD", "copied after the selection");
  ASSERT_TRUE(recorded("copied after the selection"));
  EXPECT_FALSE(bw::testing::poll_until([&] { return holds("selected, never copied"); }, 1500ms));
  EXPECT_EQ(texts(), std::vector<std::string>{"copied after the selection"});
}

TEST_F(X11Primary, AGrowingSelectionReplacesItsEarlierStepButNotAnotherProgramsPrefix) {
  write_settings(R"({"watch_primary": true})");
  DaemonProcess daemon(kExe, root_, {});
  ASSERT_TRUE(daemon.ready());
  auto word = own("PRIMARY", "growing");
  ASSERT_TRUE(recorded("growing"));
  auto line = own("PRIMARY", "growing selection");
  ASSERT_TRUE(recorded("growing selection"));
  EXPECT_EQ(texts(), std::vector<std::string>{"growing selection"}) << "the step before stays";

  // The same prefix selected by another program (xclip, named by its process) is its own entry.
  auto xclip = bw::testing::start_process({"xclip", "-quiet", "-selection", "primary", "-i"},
                                          "growing selection in xclip");
  ASSERT_TRUE(xclip.has_value()) << xclip.error();
  ASSERT_TRUE(recorded("growing selection in xclip"));
  EXPECT_EQ(texts(), (std::vector<std::string>{"growing selection in xclip", "growing selection"}));
}

TEST_F(X11Primary, SelectionsArePrunedFirstNeverPutBackAndASecretOneIsNotKept) {
  write_settings(R"({"watch_primary": true})");
  DaemonProcess daemon(kExe, root_, {"--history-limit", "3"});
  ASSERT_TRUE(daemon.ready());
  auto first = own("CLIPBOARD", "first copy");
  ASSERT_TRUE(recorded("first copy"));
  auto selected = own("PRIMARY", "a selection between copies");
  ASSERT_TRUE(recorded("a selection between copies"));
  auto secret = own("PRIMARY", "hunter2 selected", "secret");
  ASSERT_TRUE(bw::testing::poll_until(
      [&] {
        return !log_lines("a selection marked secret by a password manager was not recorded")
                    .empty();
      },
      10s));
  auto after = own("PRIMARY", "selected after the secret");
  ASSERT_TRUE(recorded("selected after the secret"));
  EXPECT_FALSE(holds("hunter2 selected"));

  auto second = own("CLIPBOARD", "second copy");
  ASSERT_TRUE(recorded("second copy"));
  // Four entries for three places: the older selection goes before the oldest copy.
  EXPECT_EQ(texts(),
            (std::vector<std::string>{"second copy", "selected after the secret", "first copy"}));
  auto third = own("CLIPBOARD", "third copy");
  ASSERT_TRUE(recorded("third copy"));
  EXPECT_EQ(texts(), (std::vector<std::string>{"third copy", "second copy", "first copy"}));

  // A new selection is not pruned by its own arrival; the newest copy is put back when its
  // program goes, never a selection.
  auto last = own("PRIMARY", "selected last");
  ASSERT_TRUE(recorded("selected last"));
  EXPECT_EQ(texts(), (std::vector<std::string>{"selected last", "third copy", "second copy"}));
  third.reset();
  EXPECT_TRUE(bw::testing::poll_until(
      [] { return testing::xclip_paste().value_or("") == "third copy"; }, 10s));
}

}  // namespace
}  // namespace bw::daemon
