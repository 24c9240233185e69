// The application: single instance, the window `main` with its page and commands, then set-up.
#include "run_app.hpp"

#include <fmt/format.h>

#include <cstdio>
#include <memory>
#include <optional>

#include "bw/app/app.hpp"
#include "bw/client/runtime.hpp"
#include "bw/host/application.hpp"
#include "bw/infra/crash_reporter.hpp"
#include "clipboard_window.hpp"
#include "gtk_host.hpp"

namespace bw::clipboard {
namespace {

constexpr int kBuildFailed = 101;

}  // namespace

int run_app(int argc, char** argv) {
  // Declared in the order they must outlive each other: the window's commands use the table,
  // the table and the background tasks use the runtime.
  std::optional<client::Runtime> runtime;
  std::shared_ptr<app::CommandHandler> table;
  std::shared_ptr<host::MainQueue> queue;
  std::shared_ptr<GtkHost> gtk_host;
  std::shared_ptr<host::Window> window;
  std::unique_ptr<host::Application> application;
  std::optional<std::string> build_failure;
  bool started = false;

  host::ApplicationCallbacks callbacks;
  // The window and its page first: the web processes start and the page loads while the
  // application claims its name on the session bus, which takes tens of milliseconds.
  callbacks.on_prepare = [&] {
    queue = host::MainQueue::create();
    // The table comes with the application's start, before the event loop delivers any call.
    auto commands = [&table](std::string_view name, std::string_view args, host::Reply reply) {
      if (!table) {
        reply(bw::fail("the program is still starting"));
        return;
      }
      try {
        table->handle(name, args, std::move(reply));
      } catch (...) {
        // The reply was handed over; if it is lost with the exception the bridge still answers.
        infra::report_panic(std::current_exception());
      }
    };
    auto created = host::Window::create(nullptr, main_window_config(), main_page_source(), queue,
                                        std::move(commands));
    if (!created) {
      build_failure = created.error();
      return;
    }
    window = std::move(*created);
  };
  callbacks.on_start = [&] {
    started = true;
    if (!window) {
      application->quit();
      return;
    }
    window->join(*application);
    gtk_host = std::make_shared<GtkHost>(queue);
    runtime.emplace(2);
    table = app::make_command_table(gtk_host, *runtime);
    gtk_host->attach_main(window);
    app::setup_app(gtk_host, *runtime, window_icon_png());
  };
  callbacks.on_second_instance = [&](std::vector<std::string>, std::string) {
    if (gtk_host) app::on_second_instance(*gtk_host);
  };

  auto built = host::Application::create(std::string(kApplicationId), std::move(callbacks));
  if (!built) {
    std::fputs(fmt::format("building the application failed: {}\n", built.error()).c_str(), stderr);
    return kBuildFailed;
  }
  application = std::move(*built);
  const int status = application->run(argc, argv);
  // A second start hands over to the first, whose window is the one that counts.
  if (started && build_failure) {
    std::fputs(fmt::format("building the application failed: {}\n", *build_failure).c_str(),
               stderr);
    return kBuildFailed;
  }
  return status;
}

}  // namespace bw::clipboard
