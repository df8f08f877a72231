/*
 * Shows the native GTK file-open dialog for the page command "open" and answers with the chosen
 * path or paths. dispatch reads the options into an OpenRequest on the calling thread, then hands
 * it to the default main context, where show_open_dialog builds and shows the dialog. From then on
 * the request is the data of the dialog's response handler, and that handler's destroy notify
 * frees it when the dialog is destroyed. The respond callback is called only from the response
 * handler.
 */
#include "shell/bus/dialog.hpp"

#include <gtk/gtk.h>

#include <memory>

#include "shell/main_thread.hpp"

namespace qv::shell::bus {

namespace {

// Options of one open call plus its reply callback; owned by the dialog's response handler once
// shown.
struct OpenRequest {
  bool multiple = false;
  bool directory = false;
  std::string title;
  std::string default_path;
  Json filters = Json::array();
  std::function<void(Answer)> respond;
};

bool flag_member(const Json& options, const char* key) {
  auto it = options.find(key);
  return it != options.end() && it->is_boolean() && it->get<bool>();
}

std::string text_member(const Json& options, const char* key) {
  auto it = options.find(key);
  return it != options.end() && it->is_string() ? it->get<std::string>() : std::string();
}

// main thread only
void show_open_dialog(std::unique_ptr<OpenRequest> request) {
  expect_main_thread();
  auto action = request->directory ? GTK_FILE_CHOOSER_ACTION_SELECT_FOLDER : GTK_FILE_CHOOSER_ACTION_OPEN;
  // Button labels come from GTK's own translation domain, so they follow the desktop language.
  GtkWidget* dialog = gtk_file_chooser_dialog_new(request->title.empty() ? nullptr : request->title.c_str(), nullptr,
                                                  action, g_dgettext("gtk30", "_Cancel"), GTK_RESPONSE_CANCEL,
                                                  g_dgettext("gtk30", "_Open"), GTK_RESPONSE_ACCEPT, nullptr);
  auto* chooser = GTK_FILE_CHOOSER(dialog);
  gtk_file_chooser_set_select_multiple(chooser, request->multiple);
  if (!request->default_path.empty()) gtk_file_chooser_set_current_folder(chooser, request->default_path.c_str());
  for (const auto& f : request->filters) {
    if (!f.is_object()) continue;
    GtkFileFilter* filter = gtk_file_filter_new();
    gtk_file_filter_set_name(filter, text_member(f, "name").c_str());
    // Each extension becomes a glob pattern: "png" gives "*.png".
    if (auto ext = f.find("extensions"); ext != f.end() && ext->is_array())
      for (const auto& e : *ext)
        if (e.is_string()) gtk_file_filter_add_pattern(filter, ("*." + e.get<std::string>()).c_str());
    gtk_file_chooser_add_filter(chooser, filter);
  }
  g_signal_connect_data(
      dialog, "response", G_CALLBACK(+[](GtkDialog* d, gint response, gpointer data) {
        auto* req = static_cast<OpenRequest*>(data);
        Json answer = nullptr;
        // Any other response, such as cancel or closing the window, answers null.
        if (response == GTK_RESPONSE_ACCEPT) {
          GSList* files = gtk_file_chooser_get_filenames(GTK_FILE_CHOOSER(d));
          Json paths = Json::array();
          for (GSList* l = files; l; l = l->next) paths.push_back(static_cast<char*>(l->data));
          g_slist_free_full(files, g_free);
          if (req->multiple) answer = std::move(paths);
          else if (!paths.empty()) answer = paths[0];
        }
        // respond is moved out first because destroying the dialog disconnects this handler, and
        // its destroy notify deletes req.
        auto respond = std::move(req->respond);
        req->respond = nullptr;
        gtk_widget_destroy(GTK_WIDGET(d));
        if (respond) respond(std::move(answer));
      }),
      request.release(), [](gpointer data, GClosure*) { delete static_cast<OpenRequest*>(data); }, GConnectFlags(0));
  gtk_widget_show(dialog);
}

}  // namespace

bool DialogPlugin::dispatch(const Call& call, std::function<void(Answer)> respond) {
  if (call.command() != "open") return false;
  // A missing options argument gives an empty optional and keeps the defaults; only a malformed
  // one is rejected.
  auto options = call.arg<std::optional<Json>>("options");
  if (!options) {
    respond(std::unexpected(options.error()));
    return true;
  }
  auto request = std::make_unique<OpenRequest>();
  if (*options && (*options)->is_object()) {
    const Json& o = **options;
    request->multiple = flag_member(o, "multiple");
    request->directory = flag_member(o, "directory");
    request->title = text_member(o, "title");
    request->default_path = text_member(o, "defaultPath");
    if (auto f = o.find("filters"); f != o.end() && f->is_array()) request->filters = *f;
  }
  request->respond = std::move(respond);
  // The request travels in a heap slot so the callback can take it with exchange. The destroy
  // notify deletes what is left: null once shown, the request if the source never ran.
  g_main_context_invoke_full(
      nullptr, G_PRIORITY_DEFAULT,
      [](gpointer data) -> gboolean {
        auto** slot = static_cast<OpenRequest**>(data);
        show_open_dialog(std::unique_ptr<OpenRequest>(std::exchange(*slot, nullptr)));
        return G_SOURCE_REMOVE;
      },
      new OpenRequest*(request.release()),
      [](gpointer data) {
        auto** slot = static_cast<OpenRequest**>(data);
        delete *slot;
        delete slot;
      });
  return true;
}

}  // namespace qv::shell::bus
