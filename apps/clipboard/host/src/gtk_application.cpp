// GtkApplication: single instance through the session bus, the first start builds the window.
#include <gtk/gtk.h>

#include <cstdio>
#include <memory>

#include "bw/host/application.hpp"
#include "bw/infra/glib_owners.hpp"

namespace bw::host {

using infra::connect_signal;
using infra::GObjectPtr;
using infra::SignalConnection;

struct Application::Impl {
  GObjectPtr<GtkApplication> app;
  ApplicationCallbacks callbacks;
  bool started = false;
  SignalConnection command_line;

  static int on_command_line(GApplication* application, GApplicationCommandLine* command_line,
                             gpointer data) {
    auto& self = *static_cast<Impl*>(data);
    if (!g_application_command_line_get_is_remote(command_line) && !self.started) {
      self.started = true;
      // Keep the process alive while the window is still being built.
      g_application_hold(application);
      if (self.callbacks.on_start) self.callbacks.on_start();
      g_application_release(application);
      return 0;
    }
    std::vector<std::string> arguments;
    gint argc = 0;
    const infra::GStrvPtr argv(g_application_command_line_get_arguments(command_line, &argc));
    for (gint i = 0; i < argc; ++i) arguments.emplace_back(argv.get()[i]);
    const gchar* cwd = g_application_command_line_get_cwd(command_line);
    if (self.callbacks.on_second_instance) {
      self.callbacks.on_second_instance(std::move(arguments), cwd != nullptr ? cwd : "");
    }
    return 0;
  }
};

bw::Result<std::unique_ptr<Application>> Application::create(std::string id,
                                                             ApplicationCallbacks callbacks) {
  infra::GErrorPtr error;
  // On a Wayland session the window runs on XWayland where the session has it: the summon grab,
  // the focus time that lets a summon raise the window and centring it on its monitor (a move
  // the Wayland backend ignores) are X11 features that Wayland gives no program, and the
  // transparent corners and the single instance behave the same on both. Without XWayland GTK's own
  // Wayland backend is the fallback. GDK_BACKEND still chooses between the two.
  gdk_set_allowed_backends("x11,wayland");
  if (!gtk_init_with_args(nullptr, nullptr, nullptr, nullptr, nullptr, infra::out(error))) {
    return bw::fail("the toolkit could not start: " +
                    infra::error_text(error, "cannot open display"));
  }
  auto impl = std::make_unique<Impl>();
  impl->callbacks = std::move(callbacks);
  if (impl->callbacks.on_prepare) impl->callbacks.on_prepare();
  impl->app.reset(gtk_application_new(id.c_str(), G_APPLICATION_HANDLES_COMMAND_LINE));
  if (!impl->app) return bw::fail("the toolkit could not create the application " + id);
  impl->command_line =
      connect_signal(impl->app.get(), "command-line", &Impl::on_command_line, impl.get());

  // Claim the name now so that a session bus that cannot be reached is noticed here: the
  // program then runs on without the single-instance service instead of not starting at all.
  if (!g_application_register(G_APPLICATION(impl->app.get()), nullptr, infra::out(error))) {
    std::fprintf(stderr, "single-instance service unavailable (%s); running without it\n",
                 infra::error_text(error, "no session bus").c_str());
    impl->app.reset(gtk_application_new(
        id.c_str(), static_cast<GApplicationFlags>(G_APPLICATION_HANDLES_COMMAND_LINE |
                                                   G_APPLICATION_NON_UNIQUE)));
    impl->command_line =
        connect_signal(impl->app.get(), "command-line", &Impl::on_command_line, impl.get());
  }
  return std::unique_ptr<Application>(new Application(std::move(impl)));
}

Application::Application(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}

Application::~Application() = default;

int Application::run(int argc, char** argv) {
  return g_application_run(G_APPLICATION(impl_->app.get()), argc, argv);
}

void Application::quit() {
  g_application_quit(G_APPLICATION(impl_->app.get()));
}

GtkApplication* Application::gtk() const noexcept {
  return impl_->app.get();
}

}  // namespace bw::host
