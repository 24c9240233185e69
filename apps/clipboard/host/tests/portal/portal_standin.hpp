// A stand-in for the desktop portal's GlobalShortcuts on the test's private session bus: it owns
// org.freedesktop.portal.Desktop on a connection and thread of its own, records the calls it
// gets, answers each through the Request's Response signal and emits Activated/Deactivated on
// demand. The real portal needs a desktop behind it, which a test machine does not have.
#pragma once

#include <gio/gio.h>

#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace bw::host::testing {

class PortalStandin {
 public:
  struct Options {
    bool global_shortcuts = true;  // false: the portal has no GlobalShortcuts (wlroots)
    guint32 session_response = 0;  // the Response code of CreateSession
    guint32 bind_response = 0;     // the Response code of BindShortcuts
  };
  // One call as received, with what the tests check.
  struct Call {
    std::string method;       // "CreateSession", "BindShortcuts", "Close"
    std::string path;         // the object called (a session for Close)
    std::string session;      // BindShortcuts: the session handle
    std::string shortcut_id;  // BindShortcuts: the one shortcut's id, description and trigger
    std::string description;
    std::string trigger;
    int shortcuts = 0;  // BindShortcuts: how many shortcuts were sent
  };

  // Starts serving; returns once the portal's name is owned (or the bus refused it: ok() false).
  explicit PortalStandin(Options options);
  PortalStandin() : PortalStandin(Options{}) {}
  ~PortalStandin();
  PortalStandin(const PortalStandin&) = delete;
  PortalStandin& operator=(const PortalStandin&) = delete;

  bool ok() const { return owned_; }
  std::vector<Call> calls() const;
  std::vector<Call> calls_to(const std::string& method) const;
  // Emits Activated (then Deactivated when `release`) for `shortcut_id` on the last session
  // created, or on `session` when given.
  void activate(const std::string& shortcut_id, bool release, std::string session = {});

 private:
  static void method_called(GDBusConnection*, const gchar* sender, const gchar* path,
                            const gchar* interface, const gchar* method, GVariant* parameters,
                            GDBusMethodInvocation* invocation, gpointer data);
  void serve();
  void answer(GDBusMethodInvocation* invocation, const std::string& sender,
              const std::string& token, guint32 code, GVariant* results);

  Options options_;
  std::thread thread_;
  GMainContext* context_ = nullptr;
  GMainLoop* loop_ = nullptr;
  GDBusConnection* bus_ = nullptr;
  GDBusNodeInfo* node_ = nullptr;
  mutable std::mutex mutex_;
  std::condition_variable started_;
  bool ready_ = false;
  bool owned_ = false;
  std::vector<Call> calls_;
  std::string last_session_;
};

}  // namespace bw::host::testing
