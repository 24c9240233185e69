// The page bridge over WebKit script messages: window.__bw's calls in, answers and events out.
#pragma once

#include <webkit2/webkit2.h>

#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "bw/host/main_queue.hpp"
#include "bw/host/window.hpp"
#include "bw/infra/glib_owners.hpp"
#include "bw/infra/result.hpp"

namespace bw::host {

class WebkitBridge : public std::enable_shared_from_this<WebkitBridge> {
 public:
  // Main thread. Answers window.__bw.window.<op>() with "null" or a failure text.
  using WindowOps = std::function<bw::Result<std::string>(std::string_view op)>;
  using ScriptDone = std::function<void(bw::Result<std::string>)>;

  // Main thread. A content manager that injects window.__bw (labelled `label`) into the top
  // frame and accepts calls only while the view shows `origin`.
  static bw::Result<std::shared_ptr<WebkitBridge>> create(std::string_view label,
                                                          std::string origin,
                                                          std::shared_ptr<MainQueue> queue,
                                                          CommandFn commands, WindowOps window_ops);

  // Main thread. What the view is built with.
  WebKitUserContentManager* content() const noexcept { return content_.get(); }
  // Main thread. The view the page runs in; null once it is destroyed, after which events are
  // dropped and scripts fail.
  void attach(WebKitWebView* view) noexcept { view_ = view; }

  // Any thread. Delivers `event` to the page's listeners after everything posted before it.
  void emit(std::string_view event, std::string_view payload_json);
  // Main thread. Runs `script` in the page; `done` (may be empty) gets its value as text.
  void evaluate(const std::string& script, ScriptDone done);

  WebkitBridge(std::string origin, std::shared_ptr<MainQueue> queue, CommandFn commands,
               WindowOps window_ops);

 private:
  static gboolean on_message(WebKitUserContentManager*, JSCValue* value,
                             WebKitScriptMessageReply* reply, gpointer data);

  std::string origin_;
  std::shared_ptr<MainQueue> queue_;
  CommandFn commands_;
  WindowOps window_ops_;
  infra::GObjectPtr<WebKitUserContentManager> content_;
  infra::SignalConnection message_handler_;
  WebKitWebView* view_ = nullptr;  // owned by the window
};

}  // namespace bw::host
