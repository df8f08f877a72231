// A GTK module that end-to-end tests load into the real program with
// GTK_MODULES=<path of this module>, so the shipped binary needs no switch of
// its own. It listens on the Unix socket named by QV_PAGE_AGENT_SOCKET and
// answers one JSON line per request line:
//   {"js": BODY}      BODY runs as an async function in the top frame of the
//                     main window's page; {"ok":true,"value":…} with its awaited
//                     result (null when it has no JSON form), or
//                     {"ok":false,"error":TEXT}
//   {"window":"main"} {"ok":true,"value":{"visible":BOOL,"active":BOOL,
//                     "iconified":BOOL}} (active: it has the keyboard focus),
//                     or ok false while the main window does not exist yet
//   "view": "server" in a request aims it at a server window (the toplevel
//                     whose webview shows a page at http://127.0.0.1:…) instead
//   {"uri": VIEW}     {"ok":true,"value":the webview's address}
//   {"snapshot": VIEW, "path": PNG}   writes the visible part of the page as a PNG
//   {"resize": VIEW, "width": W, "height": H}   asks for that size of the view's
//                     window, as a user dragging its edge does; {"ok":true,"value":true}
// The main window is the toplevel whose webview shows the embedded main page.
// A process that cannot bind the socket (the web process, when it loads GTK
// modules too) stays silent.
// With QV_PAGE_AGENT_STILL_MAIN=1 the main page's own script finds no #root,
// so its boot stops before it sets the tray menu or listens to anything: the
// tests of the native tray drive the page API on a page that does nothing.
// With QV_PAGE_AGENT_START_SCRIPT=<file> the file's script runs in the main
// page before any of its own (a test's recorder of what the page shows from
// its first moment, before the agent could ask).
#include <gtk/gtk.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>
#include <webkit2/webkit2.h>

#include <glib-unix.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>

#include <nlohmann/json.hpp>

namespace {

constexpr const char* kMainPage = "quorvel://localhost/index.html";
constexpr const char* kServerPage = "http://127.0.0.1:";

struct Client {
  int fd = -1;
  std::string in;
};

void send_line(int fd, const nlohmann::ordered_json& reply);
nlohmann::ordered_json failure(const std::string& text);

WebKitWebView* find_view(const char* prefix) {
  WebKitWebView* found = nullptr;
  GList* toplevels = gtk_window_list_toplevels();
  for (GList* l = toplevels; l && !found; l = l->next) {
    GtkWidget* child = gtk_bin_get_child(GTK_BIN(l->data));
    if (!child || !WEBKIT_IS_WEB_VIEW(child)) continue;
    const char* uri = webkit_web_view_get_uri(WEBKIT_WEB_VIEW(child));
    if (uri && g_str_has_prefix(uri, prefix)) found = WEBKIT_WEB_VIEW(child);
  }
  g_list_free(toplevels);
  return found;
}

WebKitWebView* view_named(const nlohmann::ordered_json& request, const char* key = "view") {
  bool server = request.contains(key) && request[key] == "server";
  return find_view(server ? kServerPage : kMainPage);
}

struct Snapshot {
  int fd;
  std::string path;
};

void snapshot_taken(GObject* source, GAsyncResult* result, gpointer data) {
  auto* s = static_cast<Snapshot*>(data);
  GError* error = nullptr;
  cairo_surface_t* surface = webkit_web_view_get_snapshot_finish(WEBKIT_WEB_VIEW(source), result, &error);
  if (!surface) {
    send_line(s->fd, failure(error ? error->message : "no snapshot"));
    if (error) g_error_free(error);
  } else {
    bool written = cairo_surface_write_to_png(surface, s->path.c_str()) == CAIRO_STATUS_SUCCESS;
    cairo_surface_destroy(surface);
    send_line(s->fd, written ? nlohmann::ordered_json{{"ok", true}, {"value", true}} : failure("PNG not written"));
  }
  delete s;
}

void send_line(int fd, const nlohmann::ordered_json& reply) {
  std::string text = reply.dump() + "\n";
  std::size_t done = 0;
  while (done < text.size()) {
    ssize_t n = ::write(fd, text.data() + done, text.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return;
    done += static_cast<std::size_t>(n);
  }
}

nlohmann::ordered_json failure(const std::string& text) { return {{"ok", false}, {"error", text}}; }

void js_finished(GObject* source, GAsyncResult* result, gpointer data) {
  int fd = GPOINTER_TO_INT(data);
  GError* error = nullptr;
  JSCValue* v = webkit_web_view_call_async_javascript_function_finish(WEBKIT_WEB_VIEW(source), result, &error);
  if (!v) {
    send_line(fd, failure(error ? error->message : "unknown error"));
    if (error) g_error_free(error);
    return;
  }
  nlohmann::ordered_json value = nullptr;
  if (jsc_value_is_string(v)) {
    char* text = jsc_value_to_string(v);
    value = nlohmann::ordered_json::parse(text ? text : "null", nullptr, false);
    g_free(text);
  }
  g_object_unref(v);
  send_line(fd, {{"ok", true}, {"value", value}});
}

void handle_request(int fd, const std::string& line) {
  auto request = nlohmann::ordered_json::parse(line, nullptr, false);
  if (!request.is_object()) return send_line(fd, failure("not a JSON object"));
  WebKitWebView* view = view_named(request);
  if (request.contains("uri")) {
    WebKitWebView* v = view_named(request, "uri");
    const char* uri = v ? webkit_web_view_get_uri(v) : nullptr;
    if (!uri) return send_line(fd, failure("no such window"));
    return send_line(fd, {{"ok", true}, {"value", uri}});
  }
  if (request.contains("snapshot") && request.contains("path")) {
    WebKitWebView* v = view_named(request, "snapshot");
    if (!v) return send_line(fd, failure("no such window"));
    webkit_web_view_get_snapshot(v, WEBKIT_SNAPSHOT_REGION_VISIBLE, WEBKIT_SNAPSHOT_OPTIONS_NONE, nullptr,
                                 snapshot_taken, new Snapshot{fd, request["path"].get<std::string>()});
    return;
  }
  if (request.contains("resize") && request.contains("width") && request.contains("height")) {
    WebKitWebView* v = view_named(request, "resize");
    if (!v) return send_line(fd, failure("no such window"));
    gtk_window_resize(GTK_WINDOW(gtk_widget_get_toplevel(GTK_WIDGET(v))), request["width"].get<int>(),
                      request["height"].get<int>());
    return send_line(fd, {{"ok", true}, {"value", true}});
  }
  if (request.contains("js") && request["js"].is_string()) {
    if (!view) return send_line(fd, failure("no such window"));
    // The result travels as JSON text: a returned object would come out of
    // the web process with its members reordered.
    auto body = "return JSON.stringify(await (async () => {" + request["js"].get<std::string>() + "\n})());";
    webkit_web_view_call_async_javascript_function(view, body.c_str(), -1, nullptr, nullptr, nullptr, nullptr,
                                                   js_finished, GINT_TO_POINTER(fd));
    return;
  }
  if (request.contains("window")) {
    view = view_named(request, "window");
    if (!view) return send_line(fd, failure("no such window"));
    GtkWidget* toplevel = gtk_widget_get_toplevel(GTK_WIDGET(view));
    GdkWindow* window = gtk_widget_get_window(toplevel);
    bool iconified = window && (gdk_window_get_state(window) & GDK_WINDOW_STATE_ICONIFIED);
    return send_line(fd, {{"ok", true},
                          {"value",
                           {{"visible", gtk_widget_get_visible(toplevel) != FALSE},
                            {"active", gtk_window_is_active(GTK_WINDOW(toplevel)) != FALSE},
                            {"iconified", iconified}}}});
  }
  send_line(fd, failure("unknown request"));
}

gboolean on_client(gint fd, GIOCondition, gpointer data) {
  auto* client = static_cast<Client*>(data);
  char buf[65536];
  ssize_t n = ::read(fd, buf, sizeof buf);
  if (n < 0 && (errno == EINTR || errno == EAGAIN)) return G_SOURCE_CONTINUE;
  if (n <= 0) {
    // A script still running answers into a closed descriptor number; the
    // test has gone by then.
    ::close(fd);
    delete client;
    return G_SOURCE_REMOVE;
  }
  client->in.append(buf, static_cast<std::size_t>(n));
  for (auto end = client->in.find('\n'); end != std::string::npos; end = client->in.find('\n')) {
    std::string line = client->in.substr(0, end);
    client->in.erase(0, end + 1);
    handle_request(fd, line);
  }
  return G_SOURCE_CONTINUE;
}

gboolean on_accept(gint listener, GIOCondition, gpointer) {
  int fd = ::accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
  if (fd >= 0) g_unix_fd_add(fd, G_IO_IN, on_client, new Client{fd, {}});
  return G_SOURCE_CONTINUE;
}

// Added when the main view starts loading: the user script reaches the web
// process before the page's document, which the UI process serves afterwards.
constexpr const char* kStillMain =
    "const find = Document.prototype.getElementById;"
    "Document.prototype.getElementById = function (id) { return id === 'root' ? null : find.call(this, id); };";

// What runs first in the main page (the wrapper keeps it out of every other page).
std::string& start_scripts() {
  static std::string scripts;
  return scripts;
}

gboolean on_load_started(GSignalInvocationHint*, guint, const GValue* values, gpointer) {
  if (g_value_get_enum(&values[1]) != WEBKIT_LOAD_STARTED) return TRUE;
  auto* view = WEBKIT_WEB_VIEW(g_value_get_object(&values[0]));
  WebKitUserContentManager* manager = webkit_web_view_get_user_content_manager(view);
  if (g_object_get_data(G_OBJECT(manager), "qv-start-scripts")) return TRUE;
  g_object_set_data(G_OBJECT(manager), "qv-start-scripts", GINT_TO_POINTER(1));
  std::string source =
      "if (location.protocol === 'quorvel:' && location.pathname === '/index.html') {\n" + start_scripts() + "\n}";
  WebKitUserScript* script = webkit_user_script_new(source.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                                    WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
  webkit_user_content_manager_add_script(manager, script);
  webkit_user_script_unref(script);
  return TRUE;
}

}  // namespace

extern "C" G_MODULE_EXPORT void gtk_module_init(gint*, gchar***) {
  const char* path = std::getenv("QV_PAGE_AGENT_SOCKET");
  if (!path || std::strlen(path) >= sizeof(sockaddr_un::sun_path)) return;
  int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return;
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  std::strcpy(address.sun_path, path);
  if (::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 || ::listen(fd, 4) != 0) {
    ::close(fd);
    return;
  }
  g_unix_fd_add(fd, G_IO_IN, on_accept, nullptr);
  const char* still = std::getenv("QV_PAGE_AGENT_STILL_MAIN");
  if (still && std::strcmp(still, "1") == 0) start_scripts() += kStillMain;
  if (const char* file = std::getenv("QV_PAGE_AGENT_START_SCRIPT"); file && *file) {
    std::ostringstream text;
    text << std::ifstream(file).rdbuf();
    start_scripts() += "\n" + text.str();
  }
  if (!start_scripts().empty()) {
    gpointer klass = g_type_class_ref(WEBKIT_TYPE_WEB_VIEW);
    g_signal_add_emission_hook(g_signal_lookup("load-changed", WEBKIT_TYPE_WEB_VIEW), 0, on_load_started, nullptr,
                               nullptr);
    g_type_class_unref(klass);
  }
}
