// A top-level window holding one webview that shows a page from embedded files (or from a
// development server), with the page bridge, drag regions and link handling.
#pragma once

#include <functional>
#include <memory>
#include <span>
#include <string>
#include <string_view>

#include "bw/host/assets.hpp"
#include "bw/host/main_queue.hpp"
#include "bw/infra/result.hpp"

namespace bw::host {

class Application;

// Every setting the window is built from. Values not listed are the toolkit's own.
struct WindowConfig {
  std::string label = "main";  // what the page reads as window.__bw.label
  std::string title;
  int width = 800;  // inner size in logical pixels
  int height = 600;
  int min_width = 0;  // 0: no minimum
  int min_height = 0;
  bool visible = true;       // shown at creation
  bool decorations = true;   // system frame and title bar
  bool transparent = false;  // window and webview background transparent
  bool resizable = true;     // undecorated windows resize from their edges
  bool focusable = true;
  bool keyboard_zoom = false;
  bool developer_tools = false;
};

// Where the page comes from.
struct PageSource {
  AssetTable assets;  // the embedded files, served as bw://app/...
  std::string entry = "index.html";
  std::string content_policy;  // sent with every embedded document
  std::string dev_url;         // when set: load this address instead (development server)
};

// The program side of window.__bw.invoke: called on the main thread with the command's name
// and its JSON arguments. `reply` must be called exactly once, from any thread, with the JSON
// answer or a failure text; a reply that is dropped uncalled answers with a failure.
using Reply = std::function<void(bw::Result<std::string> answer_json)>;
using CommandFn =
    std::function<void(std::string_view name, std::string_view args_json, Reply reply)>;

class Window {
 public:
  // Main thread. Builds the window and starts loading the page. `app` may be null (tests and
  // tools without a GtkApplication). `commands` answers window.__bw.invoke.
  static bw::Result<std::shared_ptr<Window>> create(Application* app, WindowConfig config,
                                                    PageSource page,
                                                    std::shared_ptr<MainQueue> queue,
                                                    CommandFn commands);
  virtual ~Window() = default;

  // Main thread. Counts the window among the application's, which runs while one is open: for
  // a window built before the application claimed its name.
  virtual void join(Application& app) = 0;
  // Main thread. False once the window was closed and destroyed.
  virtual bool is_open() const = 0;
  virtual bw::Status show() = 0;
  virtual bw::Status hide() = 0;
  virtual bw::Status unminimize() = 0;
  virtual bw::Status center() = 0;  // on the monitor the window is on
  virtual bw::Status focus() = 0;   // keyboard focus, raised to the front
  virtual bw::Status close() = 0;   // destroys the window
  virtual bw::Status toggle_maximize() = 0;
  virtual bw::Status set_icon_png(std::span<const std::uint8_t> png) = 0;

  // Any thread. Delivers `event` with its JSON payload to the page's current listeners, after
  // every answer and event produced before it.
  virtual void emit(std::string_view event, std::string_view payload_json) = 0;

  // Main thread. Runs `script` in the page (tests and tools); the result comes back as text.
  virtual void evaluate(std::string script, std::function<void(bw::Result<std::string>)> done) = 0;

  // Main thread. `on_closed` runs once when the window is destroyed.
  virtual void on_closed(std::function<void()> callback) = 0;
  // Main thread. The X11 window id once realised (0 before or on other displays).
  virtual unsigned long native_id() const = 0;
  // The origin the page runs under ("bw://app" or the development server's).
  virtual std::string_view page_origin() const = 0;
};

}  // namespace bw::host
