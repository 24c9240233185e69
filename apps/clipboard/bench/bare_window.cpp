// The reference for the start-up and memory figures: the least a GTK 3 window with a WebKitGTK
// view can do, loading a one-line page from a custom scheme that posts one script message.
// The window shows itself when the message arrives. With the argument "caret" the page holds a
// focused text field, whose blinking caret is the one thing a shown, idle page redraws.
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <cstring>

namespace {

constexpr char kPage[] =
    "<!doctype html><script>webkit.messageHandlers.bench.postMessage('ready')</script>";
constexpr char kCaretPage[] =
    "<!doctype html><input autofocus>"
    "<script>webkit.messageHandlers.bench.postMessage('ready')</script>";

void serve(WebKitURISchemeRequest* request, gpointer page_text) {
  const auto* page = static_cast<const char*>(page_text);
  GInputStream* stream = g_memory_input_stream_new_from_data(page, std::strlen(page), nullptr);
  webkit_uri_scheme_request_finish(request, stream, static_cast<gint64>(std::strlen(page)),
                                   "text/html");
  g_object_unref(stream);
}

void on_message(WebKitUserContentManager*, WebKitJavascriptResult*, gpointer window) {
  gtk_widget_show(GTK_WIDGET(window));
}

}  // namespace

int main(int argc, char** argv) {
  gtk_init(&argc, &argv);
  const bool caret = argc > 1 && std::strcmp(argv[1], "caret") == 0;
  webkit_web_context_register_uri_scheme(webkit_web_context_get_default(), "bare", serve,
                                         const_cast<char*>(caret ? kCaretPage : kPage), nullptr);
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
