// Each page call gets one owner that answers it exactly once, from whichever thread the command
// finishes on, through the main queue so that answers and events keep the order they were made.
#include "webkit_bridge.hpp"

#include <atomic>
#include <nlohmann/json.hpp>

#include "bridge_script.hpp"
#include "uri_parts.hpp"

namespace bw::host {
namespace {

struct ScriptReplyUnref {
  void operator()(WebKitScriptMessageReply* reply) const noexcept {
    webkit_script_message_reply_unref(reply);
  }
};
struct UserScriptUnref {
  void operator()(WebKitUserScript* script) const noexcept { webkit_user_script_unref(script); }
};

// WebKit's side of one page call. Main thread only.
class PageReply {
 public:
  PageReply(WebKitScriptMessageReply* reply, JSCContext* context)
      : reply_(webkit_script_message_reply_ref(reply)), context_(infra::retain_object(context)) {}

  // The page's promise resolves with "o<json>" or rejects with the text after "e".
  void send(const std::string& envelope) const {
    const infra::GObjectPtr<JSCValue> value(jsc_value_new_string(context_.get(), envelope.c_str()));
    webkit_script_message_reply_return_value(reply_.get(), value.get());
  }

 private:
  std::unique_ptr<WebKitScriptMessageReply, ScriptReplyUnref> reply_;
  infra::GObjectPtr<JSCContext> context_;
};

// Shared by every copy of the command's Reply, on any thread. The first answer wins; an owner
// dropped unanswered answers with a failure, so the page's promise never hangs.
class ReplyOwner {
 public:
  ReplyOwner(std::shared_ptr<MainQueue> queue, std::unique_ptr<PageReply> reply, std::string name)
      : queue_(std::move(queue)), reply_(std::move(reply)), name_(std::move(name)) {}
  ReplyOwner(const ReplyOwner&) = delete;
  ReplyOwner& operator=(const ReplyOwner&) = delete;
  ~ReplyOwner() {
    if (!answered_.exchange(true)) deliver("e" + name_ + " ended without an answer");
  }

  void answer(bw::Result<std::string> result) {
    if (answered_.exchange(true)) return;
    deliver(result ? "o" + *result : "e" + result.error());
  }

 private:
  void deliver(std::string envelope) {
    queue_->post([reply = std::shared_ptr<PageReply>(std::move(reply_)),
                  envelope = std::move(envelope)] { reply->send(envelope); });
  }

  std::shared_ptr<MainQueue> queue_;
  std::unique_ptr<PageReply> reply_;  // moved out by the one answer
  std::string name_;
  std::atomic<bool> answered_{false};
};

std::string take_string(JSCValue* object, const char* property) {
  const infra::GObjectPtr<JSCValue> value(jsc_value_object_get_property(object, property));
  if (!value || !jsc_value_is_string(value.get())) return {};
  const infra::GCharPtr text(jsc_value_to_string(value.get()));
  return text ? std::string(text.get()) : std::string();
}

void on_script_finished(GObject* source, GAsyncResult* result, gpointer data) {
  const std::unique_ptr<WebkitBridge::ScriptDone> done(
      static_cast<WebkitBridge::ScriptDone*>(data));
  infra::GErrorPtr error;
  const infra::GObjectPtr<JSCValue> value(webkit_web_view_evaluate_javascript_finish(
      WEBKIT_WEB_VIEW(source), result, infra::out(error)));
  if (!value) {
    (*done)(bw::fail(infra::error_text(error, "script failed")));
    return;
  }
  const infra::GCharPtr text(jsc_value_to_string(value.get()));
  (*done)(text ? std::string(text.get()) : std::string());
}

}  // namespace

WebkitBridge::WebkitBridge(std::string origin, std::shared_ptr<MainQueue> queue, CommandFn commands,
                           WindowOps window_ops)
    : origin_(std::move(origin)),
      queue_(std::move(queue)),
      commands_(std::move(commands)),
      window_ops_(std::move(window_ops)),
      content_(webkit_user_content_manager_new()) {}

bw::Result<std::shared_ptr<WebkitBridge>> WebkitBridge::create(std::string_view label,
                                                               std::string origin,
                                                               std::shared_ptr<MainQueue> queue,
                                                               CommandFn commands,
                                                               WindowOps window_ops) {
  auto bridge = std::make_shared<WebkitBridge>(std::move(origin), std::move(queue),
                                               std::move(commands), std::move(window_ops));
  WebKitUserContentManager* content = bridge->content();
  bridge->message_handler_ = infra::connect_signal(
      content, "script-message-with-reply-received::bw", &WebkitBridge::on_message, bridge.get());
  if (!webkit_user_content_manager_register_script_message_handler_with_reply(content, "bw",
                                                                              nullptr)) {
    return bw::fail("the page bridge could not be registered");
  }
  const std::string script = bridge_script(label);
  const std::unique_ptr<WebKitUserScript, UserScriptUnref> user_script(
      webkit_user_script_new(script.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                             WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr));
  webkit_user_content_manager_add_script(content, user_script.get());
  return bridge;
}

void WebkitBridge::emit(std::string_view event, std::string_view payload_json) {
  queue_->post(
      [weak = weak_from_this(), event = std::string(event), payload = std::string(payload_json)] {
        auto self = weak.lock();
        if (!self || self->view_ == nullptr) return;
        // The payload is spliced into the script only when it is valid JSON, which is also a plain
        // JavaScript value and cannot run code.
        if (!nlohmann::json::accept(payload)) return;
        const auto name =
            nlohmann::json(event).dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
        self->evaluate("window.__bw_event && window.__bw_event(" + name + "," + payload + ")", {});
      });
}

void WebkitBridge::evaluate(const std::string& script, ScriptDone done) {
  if (view_ == nullptr) {
    if (done) done(bw::fail("the window is closed"));
    return;
  }
  if (!done) {
    webkit_web_view_evaluate_javascript(view_, script.c_str(), static_cast<gssize>(script.size()),
                                        nullptr, nullptr, nullptr, nullptr, nullptr);
    return;
  }
  // The callback takes the owner back; WebKit calls it exactly once.
  auto owned = std::make_unique<ScriptDone>(std::move(done));
  webkit_web_view_evaluate_javascript(view_, script.c_str(), static_cast<gssize>(script.size()),
                                      nullptr, nullptr, nullptr, &on_script_finished,
                                      owned.release());
}

gboolean WebkitBridge::on_message(WebKitUserContentManager*, JSCValue* value,
                                  WebKitScriptMessageReply* reply, gpointer data) {
  auto& self = *static_cast<WebkitBridge*>(data);
  const bool is_object = jsc_value_is_object(value);
  std::string name = is_object ? take_string(value, "n") : std::string();
  auto owner = std::make_shared<ReplyOwner>(
      self.queue_, std::make_unique<PageReply>(reply, jsc_value_get_context(value)), name);

  // Only the page's own origin may use the bridge; anything else (a frame or page that got past
  // the navigation policy) is refused.
  if (self.view_ == nullptr || origin_of(webkit_web_view_get_uri(self.view_)) != self.origin_) {
    owner->answer(bw::fail("bridge calls are accepted only from the page's own origin"));
    return TRUE;
  }
  if (!is_object) {
    owner->answer(bw::fail("malformed bridge message"));
    return TRUE;
  }
  const std::string kind = take_string(value, "k");
  if (kind == "invoke") {
    if (!self.commands_) {
      owner->answer(bw::fail("Command " + name + " not found"));
      return TRUE;
    }
    const std::string args = take_string(value, "a");
    self.commands_(name, args, [owner](bw::Result<std::string> answer) {
      if (answer && answer->empty()) answer = std::string("null");
      owner->answer(std::move(answer));
    });
  } else if (kind == "window") {
    owner->answer(self.window_ops_ ? self.window_ops_(name) : bw::fail("malformed bridge message"));
  } else {
    owner->answer(bw::fail("malformed bridge message"));
  }
  return TRUE;
}

}  // namespace bw::host
