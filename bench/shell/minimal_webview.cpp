// The reference of the start benchmark: about the least a WebKitGTK program
// does to show one page from a custom scheme. Its window starts hidden, as the
// program's main window does; the benchmark's probe shows it when the page
// has loaded, in both programs alike.
//   qv-bench-minimal-webview [FOLDER]
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <cstring>
#include <string>
#include <string_view>

#include "shell/webkit_renderer.hpp"

namespace {

constexpr const char* kPage =
    "<!doctype html><html lang=\"en\"><head><meta charset=\"utf-8\"><title>Minimal</title></head>"
    "<body style=\"margin:0;background:#FBF6F0;font-family:sans-serif\"><h1>Minimal</h1></body></html>";

// Given a folder, the page is that folder's index.html and its files (the
// main page's first screen as static markup); otherwise the one heading above.
std::string g_folder;

const char* mime_of(std::string_view path) {
  if (path.ends_with(".css")) return "text/css";
  if (path.ends_with(".woff2")) return "font/woff2";
  if (path.ends_with(".svg")) return "image/svg+xml";
  return "text/html";
}

void serve(WebKitURISchemeRequest* request, gpointer) {
  if (g_folder.empty()) {
    GInputStream* body = g_memory_input_stream_new_from_data(kPage, static_cast<gssize>(std::strlen(kPage)), nullptr);
    webkit_uri_scheme_request_finish(request, body, static_cast<gint64>(std::strlen(kPage)), "text/html");
    g_object_unref(body);
    return;
  }
  std::string_view path = webkit_uri_scheme_request_get_path(request);
  gchar* data = nullptr;
  gsize size = 0;
  GError* error = nullptr;
  if (path.find("..") != std::string_view::npos ||
      !g_file_get_contents((g_folder + std::string(path)).c_str(), &data, &size, &error)) {
    if (!error) error = g_error_new_literal(G_IO_ERROR, G_IO_ERROR_NOT_FOUND, "not found");
    webkit_uri_scheme_request_finish_error(request, error);
    g_error_free(error);
    return;
  }
  GInputStream* body = g_memory_input_stream_new_from_data(data, static_cast<gssize>(size), g_free);
  webkit_uri_scheme_request_finish(request, body, static_cast<gint64>(size), mime_of(path));
  g_object_unref(body);
}

}  // namespace

int main(int argc, char** argv) {
  // the renderer the program chooses on this machine, so both paint alike
  qv::shell::choose_webkit_renderer();
  gtk_init(&argc, &argv);
  if (argc > 1) g_folder = argv[1];
  WebKitWebContext* context = webkit_web_context_get_default();
  webkit_web_context_register_uri_scheme(context, "minimal", serve, nullptr, nullptr);

  GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_window_set_default_size(GTK_WINDOW(window), 1100, 760);
  gtk_window_set_decorated(GTK_WINDOW(window), FALSE);
  g_signal_connect(window, "destroy", G_CALLBACK(gtk_main_quit), nullptr);
  GtkWidget* view = webkit_web_view_new_with_context(context);
  gtk_container_add(GTK_CONTAINER(window), view);
  gtk_widget_show(view);
  webkit_web_view_load_uri(WEBKIT_WEB_VIEW(view), "minimal://localhost/index.html");
  gtk_main();
  return 0;
}
