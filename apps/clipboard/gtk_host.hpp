// The window services the application core needs, over our GTK host layer.
#pragma once

#include <memory>
#include <mutex>

#include "bw/app/host.hpp"
#include "bw/host/global_shortcut.hpp"
#include "bw/host/main_queue.hpp"
#include "bw/host/window.hpp"

namespace bw::clipboard {

class GtkHost final : public app::Host {
 public:
  // Main thread, after the toolkit started.
  explicit GtkHost(std::shared_ptr<host::MainQueue> queue);

  // Main thread: the window `main` once it exists.
  void attach_main(std::shared_ptr<host::Window> window);

  void post_to_main(std::function<void()> work) override;
  bool has_main_window() override;
  Status unminimize_main() override;
  Status show_main() override;
  Status center_main() override;
  Status focus_main() override;
  Status set_main_icon(std::span<const std::uint8_t> png) override;
  Status check_shortcut(std::string_view accelerator) override;
  Status register_shortcut(std::string_view accelerator,
                           std::function<void(app::ShortcutState)> handler) override;
  Status unregister_all_shortcuts() override;
  bool shortcut_system_wide() override;
  void emit(std::string_view event, std::string_view payload_json) noexcept override;

 private:
  std::shared_ptr<host::Window> main() const;

  std::shared_ptr<host::MainQueue> queue_;
  std::unique_ptr<host::GlobalShortcuts> shortcuts_;
  mutable std::mutex mutex_;  // guards main_ for emit from any thread
  std::shared_ptr<host::Window> main_;
};

}  // namespace bw::clipboard
