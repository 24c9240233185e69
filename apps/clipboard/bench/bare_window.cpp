// The reference for the start-up and memory figures: the least a GTK 3 window with a WebKitGTK
// view can do, loading a one-line page from a custom scheme that posts one script message.
// The window shows itself when the message arrives.
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <cstring>

namespace {

constexpr char kPage[] =
    "<!doctype html><script>webkit.messageHandlers.bench.postMessage('ready')</script>";

void serve(WebKitURISchemeRequest* request, gpointer) {
  GInputStream* stream = g_memory_input_stream_new_from_data(kPage, std::strlen(kPage), nullptr);
  webkit_uri_scheme_request_finish(request, stream, static_cast<gint64>(std::strlen(kPage)),
                                   "text/html");
  g_object_unref(stream);
}

void on_message(WebKitUserContentManager*, WebKitJavascriptResult*, gpointer window) {
  gtk_widget_show(GTK_WIDGET(window));
}

}  // namespace

int main(int argc, char** argv) {
  gtk_init(&argc, &argv);
  webkit_web_context_register_uri_scheme(webkit_web_context_get_default(), "bare", serve, nullptr,
                                         nullptr);
  GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_window_set_title(GTK_WINDOW(window), "Bare");
  gtk_window_set_default_size(GTK_WINDOW(window), 320, 480);
  g_signal_connect(window, "destroy", G_CALLBACK(gtk_main_quit), nullptr);
  WebKitUserContentManager* content = webkit_user_content_manager_new();
  g_signal_connect(content, "script-message-received::bench", G_CALLBACK(on_message), window);
  webkit_user_content_manager_register_script_message_handler(content, "bench");
  GtkWidget* view = webkit_web_view_new_with_user_content_manager(content);
  gtk_container_add(GTK_CONTAINER(window), view);
  gtk_widget_show(view);
  webkit_web_view_load_uri(WEBKIT_WEB_VIEW(view), "bare://page/");
  gtk_main();
  return 0;
}
