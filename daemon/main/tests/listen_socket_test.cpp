// Socket activation's hand-over read the way a service manager does it: the variables, then the
// descriptor at 3, placed there by the test.
#include "listen_socket.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <functional>
#include <string>

#include "bw/testing/temp_root.hpp"

namespace bw::daemon {
namespace {

namespace fs = std::filesystem;

// Each case passes the raw LISTEN_PID and LISTEN_FDS texts with this process taken as pid 4242. A
// pid that names another process ("4243", "1") or an unset variable gives a count of 0. A
// malformed text is refused: empty, "42x", a negative or zero pid, a trailing space, or a count
// past the int range such as 99999999999.
TEST(HandedOverCountTest, ReadsTheVariablesAsTheServiceManagerSetsThem) {
  const pid_t self = 4242;
  struct Case {
    const char* pid;
    const char* fds;
    int count;  // -1: refused
  } cases[] = {
      {nullptr, nullptr, 0},  // started otherwise
      {nullptr, "1", 0},      // no pid: not meant for anybody
      {"4242", nullptr, 0},  {"4242", "1", 1},   {"4242", "3", 3},
      {"4242", "0", 0},  // a hand-over of nothing
      {"4243", "1", 0},  // set for a parent and inherited: not ours
      {"1", "1", 0},         {"", "1", -1},      {"42x", "1", -1},
      {"-4242", "1", -1},    {"0", "1", -1},     {"4242", "", -1},
      {"4242", "-1", -1},    {"4242", "1 ", -1}, {"4242", "99999999999", -1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string("LISTEN_PID=") + (c.pid ? c.pid : "(unset)") +
                 " LISTEN_FDS=" + (c.fds ? c.fds : "(unset)"));
    // The counting is given the texts and the pid directly, so this test never touches the
    // environment or descriptor 3.
    const auto count = handed_over_count(c.pid, c.fds, self);
    // Every refusal carries one text, ending in the message for EINVAL.
    if (c.count < 0) {
      ASSERT_FALSE(count);
      EXPECT_EQ(count.error(),
                "cannot read the sockets handed over by the service manager: Invalid argument");
    } else {
      ASSERT_TRUE(count) << count.error();
      EXPECT_EQ(*count, c.count);
    }
  }
}

// Each case owns descriptors 3 and 4 for its run and gives back whatever the test process had
// there.
class HandedOverSocketTest : public ::testing::Test {
 protected:
  // Moves whatever the test runner had at 3 and 4 to a close-on-exec descriptor at 100 or above,
  // then closes 3 and 4 so each test starts with both free. fcntl fails on a closed descriptor, so
  // saved_ keeps -1 for a slot that was empty.
  void SetUp() override {
    for (int fd : {3, 4}) saved_[fd - 3] = ::fcntl(fd, F_DUPFD_CLOEXEC, 100);
    ::close(3);
    ::close(4);
    expected_ = dir_.path() / "brindlewharfd.sock";
  }
  // Closes what a test left at 3 and 4 and puts the saved descriptors back. The variables are
  // unset too, because a test that fails early may leave them behind.
  void TearDown() override {
    for (int fd : {3, 4}) {
      ::close(fd);
      if (saved_[fd - 3] >= 0) {
        ::dup2(saved_[fd - 3], fd);
        ::close(saved_[fd - 3]);
      }
    }
    for (const char* name : {"LISTEN_PID", "LISTEN_FDS", "LISTEN_FDNAMES"}) ::unsetenv(name);
  }

  // dup2 leaves close-on-exec cleared on the copy at `at`, which LeavesAloneWhatWasNotHandedToIt
  // checks for. A negative fd from an opener fails the test here.
  static void place(int fd, int at) {
    ASSERT_GE(fd, 0) << std::strerror(errno);
    if (fd != at) {
      ASSERT_EQ(::dup2(fd, at), at);
      ::close(fd);
    }
  }
  // The path is cut to fit sun_path with its last byte left zero. The function returns -1 when
  // bind or listen fails.
  static int unix_socket(int type, const fs::path& path, bool listening) {
    const int fd = ::socket(AF_UNIX, type, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::strncpy(address.sun_path, path.c_str(), sizeof address.sun_path - 1);
    if (::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) return -1;
    if (listening && ::listen(fd, 4) != 0) return -1;
    return fd;
  }
  // Sets the three variables as a service manager does; the pid is this process unless a test
  // names another.
  static void hand_over(int count, pid_t pid = ::getpid()) {
    ::setenv("LISTEN_PID", std::to_string(pid).c_str(), 1);
    ::setenv("LISTEN_FDS", std::to_string(count).c_str(), 1);
    ::setenv("LISTEN_FDNAMES", "brindlewharfd.socket", 1);
  }
  // F_GETFD fails with EBADF on a closed descriptor.
  static bool is_open(int fd) { return ::fcntl(fd, F_GETFD) >= 0; }
  static bool environment_cleared() {
    return !std::getenv("LISTEN_PID") && !std::getenv("LISTEN_FDS") &&
           !std::getenv("LISTEN_FDNAMES");
  }

  bw::testing::TempDir dir_;
  fs::path expected_;
  int saved_[2] = {-1, -1};
};

// A listening stream socket at the expected path, handed to this pid, comes back as 3.
TEST_F(HandedOverSocketTest, TakesTheListeningSocketAtTheStorageRootForItselfAlone) {
  place(unix_socket(SOCK_STREAM, expected_, true), 3);
  hand_over(1);
  const auto fd = handed_over_socket(expected_);
  ASSERT_TRUE(fd) << fd.error();
  EXPECT_EQ(*fd, std::optional<int>{3});
  EXPECT_TRUE(::fcntl(3, F_GETFD) & FD_CLOEXEC) << "a program the daemon starts would inherit it";
  EXPECT_TRUE(environment_cleared()) << "a program the daemon starts would take it for its own";
}

TEST_F(HandedOverSocketTest, LeavesAloneWhatWasNotHandedToIt) {
  place(unix_socket(SOCK_STREAM, expected_, true), 3);
  // Three starts that are not this process's hand-over: no variables, another pid, and a count of
  // zero.
  for (const auto& set : std::initializer_list<std::function<void()>>{
           [] {},                                 // started by hand or by the window
           [] { hand_over(1, ::getpid() + 1); },  // meant for the process that started it
           [] { hand_over(0); }}) {
    set();
    // Each start gives no socket and clears the variables, while the socket at 3 stays open and is
    // not made close-on-exec.
    const auto fd = handed_over_socket(expected_);
    ASSERT_TRUE(fd) << fd.error();
    EXPECT_EQ(*fd, std::nullopt);
    EXPECT_TRUE(environment_cleared());
    EXPECT_TRUE(is_open(3));
    EXPECT_FALSE(::fcntl(3, F_GETFD) & FD_CLOEXEC);
  }
}

// Every wrong descriptor at 3 gives the same error text and is closed, whatever its kind.
TEST_F(HandedOverSocketTest, RefusesAnyOtherDescriptorAndClosesIt) {
  const std::string refused =
      "the socket handed over by the service manager is not one listening "
      "at " +
      expected_.string() + "; its unit and the storage root disagree";
  const fs::path other = dir_.path() / "other.sock";
  struct Case {
    const char* what;
    std::function<int()> open;
  } cases[] = {
      {"listening elsewhere", [&] { return unix_socket(SOCK_STREAM, other, true); }},
      {"bound there, not listening", [&] { return unix_socket(SOCK_STREAM, expected_, false); }},
      {"a datagram socket there", [&] { return unix_socket(SOCK_DGRAM, expected_, false); }},
      {"a sequenced-packet socket there",
       [&] { return unix_socket(SOCK_SEQPACKET, expected_, true); }},
      {"a TCP socket",
       [] {
         // Binding with port 0 lets the kernel choose any free loopback port.
         const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
         sockaddr_in address{};
         address.sin_family = AF_INET;
         address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
         ::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address);
         ::listen(fd, 4);
         return fd;
       }},
      {"an unnamed socket",
       [] {
         // One end of a socketpair is a Unix stream socket with no name; closing the other end
         // leaves only it.
         int pair[2];
         ::socketpair(AF_UNIX, SOCK_STREAM, 0, pair);
         ::close(pair[1]);
         return pair[0];
       }},
      {"a file", [&] { return ::open(expected_.c_str(), O_RDWR | O_CREAT, 0600); }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // Removes both paths so each case binds afresh; the file case creates a regular file at the
    // expected path.
    fs::remove(expected_);
    fs::remove(other);
    place(c.open(), 3);
    hand_over(1);
    const auto fd = handed_over_socket(expected_);
    ASSERT_FALSE(fd);
    EXPECT_EQ(fd.error(), refused);
    EXPECT_FALSE(is_open(3));
    EXPECT_TRUE(environment_cleared());
  }
}

// A hand-over of two sockets is refused and closes both, even though the one at 3 would match.
TEST_F(HandedOverSocketTest, RefusesMoreThanOneSocketOrNone) {
  place(unix_socket(SOCK_STREAM, expected_, true), 3);
  place(unix_socket(SOCK_STREAM, dir_.path() / "second.sock", true), 4);
  hand_over(2);
  auto fd = handed_over_socket(expected_);
  ASSERT_FALSE(fd);
  EXPECT_EQ(fd.error(), "the service manager handed over 2 sockets; brindlewharfd listens on one");
  EXPECT_FALSE(is_open(3));
  EXPECT_FALSE(is_open(4));

  // The call before closed 3, so this hand-over of one points at nothing and fails with EBADF.
  hand_over(1);  // and nothing open at 3
  fd = handed_over_socket(expected_);
  ASSERT_FALSE(fd);
  EXPECT_EQ(fd.error(),
            "cannot read the sockets handed over by the service manager: Bad file descriptor");
  EXPECT_TRUE(environment_cleared());
}

}  // namespace
}  // namespace bw::daemon
