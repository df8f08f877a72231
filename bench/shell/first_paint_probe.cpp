// Loaded with LD_PRELOAD into the program being measured, never linked into it:
// when the first webview finishes loading its page, it shows that webview's
// window (as a page does once it has rendered) or, with QVB_PAGE_SHOWS=1,
// waits for the page to show it itself, and reports on the descriptor named
// by QVB_REPORT_FD, in CLOCK_MONOTONIC nanoseconds:
//   linked <ns>    the libraries are loaded, main is about to run
//   looping <ns>   the main loop turns for the first time
//   loaded <ns>    the load finished
//   shown <ns>     the window was shown (by the probe, or by the page)
//   painted <ns>   the second animation frame began, so the first frame of the
//                  shown page has been drawn and handed on
//   page-<what> <ns>  the page's own timings (navigation and resource timing),
//                  reported just before "painted": the document received,
//                  parsed, its module scripts run, the load event; the last
//                  script, style sheet and font received; the first animation
//                  frame's callback (frame-1: the first rendering update of the
//                  shown page begins); page-mark-<name> for each performance
//                  mark the page set on its way
//   failed <text>  the frame could not be awaited
// Animation frames do not run while a window is hidden, hence the show first.
#include <fcntl.h>
#include <gtk/gtk.h>
#include <time.h>
#include <unistd.h>
#include <webkit2/webkit2.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

int report_fd = -1;

long long now_ns() {
  timespec ts{};
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return static_cast<long long>(ts.tv_sec) * 1'000'000'000LL + ts.tv_nsec;
}

void report(const char* what, const char* detail = nullptr) {
  char line[512];
  int n = detail ? std::snprintf(line, sizeof line, "%s %s\n", what, detail)
                 : std::snprintf(line, sizeof line, "%s %lld\n", what, now_ns());
  if (n > 0) (void)!write(report_fd, line, static_cast<size_t>(n) < sizeof line ? n : sizeof line - 1);
}

// Two frames: requestAnimationFrame's callback runs before its frame is drawn;
// the next one runs only after that frame went out. The answer is the page's
// timings as "name milliseconds" lines on its own clock, with its "now".
constexpr const char* kTwoFrames = R"js(
let frame1 = 0;
await new Promise(r => requestAnimationFrame(() => { frame1 = performance.now(); requestAnimationFrame(r); }));
const t = [["now", performance.now()], ["origin", performance.timeOrigin], ["frame-1", frame1]];
const n = performance.getEntriesByType("navigation")[0];
if (n) t.push(["response", n.responseEnd], ["parsed", n.domInteractive], ["modules-run", n.domContentLoadedEventEnd], ["load-event", n.loadEventStart]);
for (const m of performance.getEntriesByType("mark")) t.push(["mark-" + m.name, m.startTime]);
const resources = performance.getEntriesByType("resource");
for (const [name, re] of [["scripts", /[.]js$/], ["styles", /[.]css$/], ["fonts", /[.]woff2$/]]) {
  const ends = resources.filter(e => re.test(new URL(e.name).pathname)).map(e => e.responseEnd);
  if (ends.length) t.push([name, Math.max(...ends)]);
}
return t.map(([k, v]) => k + " " + v.toFixed(3)).join("\n");
)js";

// The page's timings on the monotonic clock. The page's clock starts at its
// time origin (wall-clock milliseconds), which maps them without assuming how
// long the answer took to come back: when the program's main thread is busy
// painting, that can be a hundred milliseconds. "page-answered" is the page's
// "now" on the same clock.
void report_page_times(const char* text) {
  double now_ms = -1, origin_ms = -1;
  char name[64];
  double ms = 0;
  int used = 0;
  for (const char* p = text; std::sscanf(p, "%63s %lf%n", name, &ms, &used) == 2; p += used) {
    if (std::strcmp(name, "now") == 0) now_ms = ms;
    if (std::strcmp(name, "origin") == 0) origin_ms = ms;
  }
  if (now_ms < 0 || origin_ms < 0) return;
  timespec wall{}, mono{};
  clock_gettime(CLOCK_REALTIME, &wall);
  clock_gettime(CLOCK_MONOTONIC, &mono);
  const long long wall_minus_mono = (static_cast<long long>(wall.tv_sec) - mono.tv_sec) * 1'000'000'000LL +
                                    (static_cast<long long>(wall.tv_nsec) - mono.tv_nsec);
  auto on_monotonic = [&](double page_ms) {
    return static_cast<long long>((origin_ms + page_ms) * 1e6) - wall_minus_mono;
  };
  for (const char* p = text; std::sscanf(p, "%63s %lf%n", name, &ms, &used) == 2; p += used) {
    if (std::strcmp(name, "origin") == 0 || ms <= 0) continue;
    char line[96];
    std::snprintf(line, sizeof line, "%lld", on_monotonic(ms));
    char what[80];
    std::snprintf(what, sizeof what, "page-%s", std::strcmp(name, "now") == 0 ? "answered" : name);
    report(what, line);
  }
}

void on_frames(GObject* source, GAsyncResult* result, gpointer) {
  GError* error = nullptr;
  JSCValue* value = webkit_web_view_call_async_javascript_function_finish(WEBKIT_WEB_VIEW(source), result, &error);
  if (value) {
    if (jsc_value_is_string(value)) {
      char* text = jsc_value_to_string(value);
      report_page_times(text);
      g_free(text);
    }
    report("painted");
    g_object_unref(value);
  } else {
    report("failed", error ? error->message : "unknown error");
    if (error) g_error_free(error);
  }
}

bool page_shows = false;

void await_frames(WebKitWebView* view) {
  report("shown");
  webkit_web_view_call_async_javascript_function(view, kTwoFrames, -1, nullptr, nullptr, nullptr, nullptr, on_frames,
                                                 nullptr);
}

void on_mapped(GtkWidget* window, gpointer view) {
  g_signal_handlers_disconnect_by_func(window, reinterpret_cast<gpointer>(on_mapped), view);
  await_frames(WEBKIT_WEB_VIEW(view));
}

gboolean on_load_changed(GSignalInvocationHint*, guint, const GValue* values, gpointer) {
  if (g_value_get_enum(&values[1]) != WEBKIT_LOAD_FINISHED) return TRUE;
  auto* view = WEBKIT_WEB_VIEW(g_value_get_object(&values[0]));
  GtkWidget* window = gtk_widget_get_toplevel(GTK_WIDGET(view));
  report("loaded");
  if (!page_shows) gtk_widget_show(window);
  if (gtk_widget_get_mapped(window)) await_frames(view);
  else g_signal_connect(window, "map", G_CALLBACK(on_mapped), view);
  return FALSE;  // the first page only: the hook goes
}

gboolean install_hook(gpointer) {
  report("looping");
  gpointer klass = g_type_class_ref(WEBKIT_TYPE_WEB_VIEW);
  g_signal_add_emission_hook(g_signal_lookup("load-changed", WEBKIT_TYPE_WEB_VIEW), 0, on_load_changed, nullptr,
                             nullptr);
  g_type_class_unref(klass);
  return G_SOURCE_REMOVE;
}

// Runs before the program's main. The first turn of its main loop comes after
// GTK is set up and before any page can have loaded.
__attribute__((constructor)) void start_probe() {
  const char* fd = std::getenv("QVB_REPORT_FD");
  report_fd = fd ? std::atoi(fd) : -1;
  const char* shows = std::getenv("QVB_PAGE_SHOWS");
  page_shows = shows && std::strcmp(shows, "1") == 0;
  unsetenv("QVB_PAGE_SHOWS");
  // The web processes the program starts inherit its environment: they must
  // not load the probe too.
  unsetenv("LD_PRELOAD");
  unsetenv("QVB_REPORT_FD");
  if (report_fd < 0) return;
  fcntl(report_fd, F_SETFD, FD_CLOEXEC);
  report("linked");
  g_idle_add_full(G_PRIORITY_HIGH, install_hook, nullptr, nullptr);
}

}  // namespace
