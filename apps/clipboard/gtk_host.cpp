// bw::app::Host over the host layer: window operations on `main`, shortcuts, events to the page.
#include "gtk_host.hpp"

#include <string>

#include "bw/infra/log.hpp"

namespace bw::clipboard {

namespace {
Status no_window() {
  return bw::fail("the window main does not exist");
}
}  // namespace

GtkHost::GtkHost(std::shared_ptr<host::MainQueue> queue)
    : queue_(std::move(queue)),
      // A registration the desktop refuses after the call returned (the portal answers later) is
      // reported as the core reports one refused at once.
      shortcuts_(
          host::GlobalShortcuts::create([this](std::string_view accelerator, std::string_view why) {
            infra::report_error(*this, "Shortcut '" + std::string(accelerator) +
                                           "' could not be registered: " + std::string(why));
          })) {}

void GtkHost::attach_main(std::shared_ptr<host::Window> window) {
  std::lock_guard lock(mutex_);
  main_ = std::move(window);
}

std::shared_ptr<host::Window> GtkHost::main() const {
  std::lock_guard lock(mutex_);
  return main_ && main_->is_open() ? main_ : nullptr;
}

void GtkHost::post_to_main(std::function<void()> work) {
  queue_->post(std::move(work));
}

bool GtkHost::has_main_window() {
  return main() != nullptr;
}

Status GtkHost::unminimize_main() {
  auto window = main();
  return window ? window->unminimize() : no_window();
}
Status GtkHost::show_main() {
  auto window = main();
  return window ? window->show() : no_window();
}
Status GtkHost::center_main() {
  auto window = main();
  return window ? window->center() : no_window();
}
Status GtkHost::focus_main() {
  auto window = main();
  return window ? window->focus() : no_window();
}
Status GtkHost::set_main_icon(std::span<const std::uint8_t> png) {
  auto window = main();
  return window ? window->set_icon_png(png) : no_window();
}

Status GtkHost::check_shortcut(std::string_view accelerator) {
  if (auto parsed = host::parse_accelerator(accelerator); !parsed) return bw::fail(parsed.error());
  return {};
}

Status GtkHost::register_shortcut(std::string_view accelerator,
                                  std::function<void(app::ShortcutState)> handler) {
  return shortcuts_->register_shortcut(
      accelerator, [handler = std::move(handler)](host::KeyState state) {
        handler(state == host::KeyState::Pressed ? app::ShortcutState::Pressed
                                                 : app::ShortcutState::Released);
      });
}

Status GtkHost::unregister_all_shortcuts() {
  return shortcuts_->unregister_all();
}

bool GtkHost::shortcut_system_wide() {
  return shortcuts_->system_wide();
}

void GtkHost::emit(std::string_view event, std::string_view payload_json) noexcept {
  try {
    std::shared_ptr<host::Window> window;
    {
      std::lock_guard lock(mutex_);
      window = main_;
    }
    // is_open is a main-thread question: the window checks it again when the event runs there.
    if (window) window->emit(event, payload_json);
  } catch (...) {
    // An event that cannot be queued is dropped, as for a page that is not listening.
  }
}

}  // namespace bw::clipboard
