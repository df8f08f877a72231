// Server windows against the stand-in agent on the simulated server:
//  1. the agent's page of 40 assets (each on its own connection) loaded in a
//     WebKitGTK window through our forward, against the same page through
//     `ssh -N -L` in the same kind of window, alternating, in the same run;
//     then one asset fetched over a new connection through each, timed to the
//     first byte and to the end, without the web view;
//  2. server_open's steps (login, forward, health, entry code) timed in this
//     process, and server_open in the real program to the first painted frame
//     of the agent's page in its window.
// Run under tests/support/isolated.sh --bed --keyring --x11 (see run.sh).
#include <arpa/inet.h>
#include <gtk/gtk.h>
#include <netinet/in.h>
#include <sodium.h>
#include <sys/socket.h>
#include <unistd.h>
#include <webkit2/webkit2.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "agent_client/agent_client.hpp"
#include "integration/app/running_program.hpp"
#include "integration/bed/bed.hpp"
#include "integration/ssh/ssh_env.hpp"
#include "ssh/client.hpp"
#include "ssh/known_hosts.hpp"
#include "ssh/target.hpp"
#include "ssh/tunnel.hpp"
#include "state/device_key.hpp"
#include "state/secret_store.hpp"
#include "support/loopback.hpp"
#include "support/process.hpp"

namespace {

using namespace qv;
using namespace qv::test;
using Clock = std::chrono::steady_clock;
namespace fs = std::filesystem;
using json = nlohmann::ordered_json;

// Connects to the loopback port and closes at once; true means something is listening. Used to
// poll until ssh has bound its forward.
bool accepts(std::uint16_t port) {
  int fd = connect_loopback(port);
  if (fd >= 0) ::close(fd);
  return fd >= 0;
}

// An empty list gives 0 rather than indexing an empty vector. So a series in which every fetch
// failed still prints.
double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v.empty() ? 0 : v[v.size() / 2];
}

// One window with one web view, like a server window: no cookies kept, and
// the program's cache model.
struct PageWindow {
  GtkWidget* window = nullptr;
  WebKitWebView* view = nullptr;
  // Set by the load-changed handler on WEBKIT_LOAD_FINISHED and cleared by load(), which spins the
  // main loop until it turns true.
  bool finished = false;

  PageWindow() {
    // Each window gets its own ephemeral context. The two windows share no stored data, so the ssh
    // window cannot reuse what the other fetched.
    WebKitWebsiteDataManager* data = webkit_website_data_manager_new_ephemeral();
    WebKitWebContext* context = webkit_web_context_new_with_website_data_manager(data);
    // The program's own model (a memory cache); QV_BENCH_CACHE_MODEL=viewer measures the page without one.
    const char* model = std::getenv("QV_BENCH_CACHE_MODEL");
    const bool viewer = model && std::string_view(model) == "viewer";
    webkit_web_context_set_cache_model(
        context, viewer ? WEBKIT_CACHE_MODEL_DOCUMENT_VIEWER : WEBKIT_CACHE_MODEL_DOCUMENT_BROWSER);
    window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    gtk_window_set_default_size(GTK_WINDOW(window), 1100, 760);
    // The context is passed as a construct property; the view keeps it, so the local references to
    // context and data are released right after.
    view = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", context, nullptr));
    g_object_unref(context);
    g_object_unref(data);
    gtk_container_add(GTK_CONTAINER(window), GTK_WIDGET(view));
    // The unary + turns the capture-less lambda into a plain function pointer for G_CALLBACK.
    // `this` is the user data, so the PageWindow must stay at its address while the view lives.
    g_signal_connect(view, "load-changed", G_CALLBACK(+[](WebKitWebView*, WebKitLoadEvent e, gpointer self) {
                       if (e == WEBKIT_LOAD_FINISHED) static_cast<PageWindow*>(self)->finished = true;
                     }),
                     this);
    gtk_widget_show_all(window);
  }

  // Seconds from the request to the end of the load of the page and every asset.
  double load(const std::string& url) {
    finished = false;
    auto start = Clock::now();
    webkit_web_view_load_uri(view, url.c_str());
    while (!finished) g_main_context_iteration(nullptr, TRUE);
    return std::chrono::duration<double>(Clock::now() - start).count();
  }

  // The page's own count: {distinct assets it used, fetches its resource timing holds}.
  std::pair<int, int> resources() {
    bool done = false;
    // Stays {-1, -1} when the script's result is missing or is not an array.
    std::pair<int, int> count{-1, -1};
    struct Ctx {
      bool* done;
      std::pair<int, int>* count;
    } ctx{&done, &count};
    webkit_web_view_evaluate_javascript(
        view,
        "const names = performance.getEntriesByType('resource').map(e => e.name);"
        "[new Set(names).size, names.length]",
        -1, nullptr, nullptr, nullptr,
        +[](GObject* source, GAsyncResult* result, gpointer data) {
          auto* c = static_cast<Ctx*>(data);
          JSCValue* v = webkit_web_view_evaluate_javascript_finish(WEBKIT_WEB_VIEW(source), result, nullptr);
          if (v && jsc_value_is_array(v)) {
            JSCValue* a = jsc_value_object_get_property_at_index(v, 0);
            JSCValue* b = jsc_value_object_get_property_at_index(v, 1);
            *c->count = {jsc_value_to_int32(a), jsc_value_to_int32(b)};
            g_object_unref(a);
            g_object_unref(b);
          }
          if (v) g_object_unref(v);
          *c->done = true;
        },
        &ctx);
    while (!done) g_main_context_iteration(nullptr, TRUE);
    return count;
  }
};

// The agent's log: fetches of the page's assets so far.
int asset_fetches() {
  // Counts each occurrence of the literal "path": "/bench/" in the agent's request log. Page
  // requests such as /bench?warm have no slash after bench, so only asset fetches count.
  const std::string log = slurp(Bed::var("QV_BED_AGENT_REQUEST_LOG"));
  int n = 0;
  for (auto at = log.find("\"path\": \"/bench/"); at != std::string::npos; at = log.find("\"path\": \"/bench/", at + 1))
    ++n;
  return n;
}

struct Fetch {
  // Seconds from just before connecting to the first received bytes, and to the server's close.
  double first_byte = 0, total = 0;
};

// One asset over a new connection, as the page fetches each: connect, ask, read to the end.
std::optional<Fetch> fetch_once(std::uint16_t port, const std::string& path) {
  auto start = Clock::now();
  int fd = dial(port);
  if (fd < 0) return std::nullopt;
  const std::string request =
      "GET " + path + " HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(port) + "\r\nConnection: close\r\n\r\n";
  // MSG_NOSIGNAL keeps a peer that already closed from raising SIGPIPE in this process.
  if (::send(fd, request.data(), request.size(), MSG_NOSIGNAL) != static_cast<ssize_t>(request.size())) {
    ::close(fd);
    return std::nullopt;
  }
  Fetch f;
  char buf[65536];
  std::size_t got = 0;
  for (;;) {
    ssize_t n = ::recv(fd, buf, sizeof buf, 0);
    // Both an orderly close and an error end the read.
    if (n <= 0) break;
    if (got == 0) f.first_byte = std::chrono::duration<double>(Clock::now() - start).count();
    got += static_cast<std::size_t>(n);
  }
  f.total = std::chrono::duration<double>(Clock::now() - start).count();
  ::close(fd);
  // Nothing received counts as a failure, so the caller adds no sample.
  if (got == 0) return std::nullopt;
  return f;
}

int page_load(int rounds) {
  auto session = Bed::root_session();
  if (!session) return 1;
  // Our forward to port 7447 on the server; local_port() is where it listens here.
  auto ours = open_tunnel(session, 7447);
  if (!ours) return 1;
  const std::uint16_t our_port = (*ours)->local_port();
  const std::uint16_t ssh_port = qv::test::unused_loopback_port();
  ChildProcess ssh({"ssh", "-N", "-o", "BatchMode=yes", "-o", "StrictHostKeyChecking=no", "-o",
                    "UserKnownHostsFile=/dev/null", "-o", "LogLevel=ERROR", "-c", "chacha20-poly1305@openssh.com", "-o",
                    "KexAlgorithms=curve25519-sha256", "-i", Bed::var("QV_BED_ROOT_KEY"), "-L",
                    std::to_string(ssh_port) + ":127.0.0.1:7447", "root@" + Bed::var("QV_BED_HOST")});
  // Up to 200 tries 50 ms apart, about 10 s, for ssh to bind its port. The check after the loop
  // catches the case where it never did.
  for (int i = 0; i < 200 && !accepts(ssh_port); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(50));
  if (!accepts(ssh_port)) {
    std::fprintf(stderr, "ssh -N -L did not start\n");
    return 1;
  }

  PageWindow ours_window, ssh_window;
  // One warm-up load each: the web process and the connections' first costs.
  // The agent's log says how many assets each load fetched; the page says how many it used.
  const int before = asset_fetches();
  ours_window.load("http://127.0.0.1:" + std::to_string(our_port) + "/bench?warm");
  const int after_ours = asset_fetches();
  ssh_window.load("http://127.0.0.1:" + std::to_string(ssh_port) + "/bench?warm");
  const int after_ssh = asset_fetches();
  const auto [ours_assets, ours_entries] = ours_window.resources();
  const auto [ssh_assets, ssh_entries] = ssh_window.resources();
  std::printf(
      "per load: ours %d assets, %d fetches in the page, %d at the agent; ssh %d assets, %d fetches in the page, "
      "%d at the agent\n",
      ours_assets, ours_entries, after_ours - before, ssh_assets, ssh_entries, after_ssh - after_ours);
  std::vector<double> ours_s, ssh_s, ratios;
  for (int r = 0; r < rounds; ++r) {
    // A different query each round gives each load a URL not loaded before in either window.
    const std::string q = "/bench?r=" + std::to_string(r);
    auto run_ours = [&] { ours_s.push_back(ours_window.load("http://127.0.0.1:" + std::to_string(our_port) + q)); };
    auto run_ssh = [&] { ssh_s.push_back(ssh_window.load("http://127.0.0.1:" + std::to_string(ssh_port) + q)); };
    if (r % 2) {
      run_ssh();
      run_ours();
    } else {
      run_ours();
      run_ssh();
    }
    // The paired ratio for this round; below 1 means ours was faster. For example, 0.090 s against
    // 0.100 s gives 0.9.
    ratios.push_back(ours_s.back() / ssh_s.back());
  }
  const double a = median(ours_s), b = median(ssh_s);
  std::printf(
      "page with 40 assets, %d rounds: ours median %.1f ms, ssh -N -L median %.1f ms, ratio of medians %.3f, "
      "median of paired ratios %.3f\n",
      rounds, a * 1000, b * 1000, a / b, median(ratios));

  // The same per-connection path without the web view: one 24 KiB script per connection, in turn.
  std::vector<double> ours_first, ours_total, ssh_first, ssh_total;
  // Twenty single fetches per round, e.g. 300 each for 15 rounds. A failed fetch adds no sample,
  // hence the printed count of samples actually kept.
  for (int i = 0; i < rounds * 20; ++i) {
    // The f= query differs on every fetch, so no two requests share a URL.
    const std::string path = "/bench/a0.js?f=" + std::to_string(i);
    auto one = [&](std::uint16_t port, std::vector<double>& first, std::vector<double>& total) {
      if (auto f = fetch_once(port, path)) {
        first.push_back(f->first_byte);
        total.push_back(f->total);
      }
    };
    if (i % 2) {
      one(ssh_port, ssh_first, ssh_total);
      one(our_port, ours_first, ours_total);
    } else {
      one(our_port, ours_first, ours_total);
      one(ssh_port, ssh_first, ssh_total);
    }
  }
  std::printf(
      "one asset per new connection, %zu each: first byte ours %.2f ms, ssh %.2f ms; whole answer ours %.2f ms, "
      "ssh %.2f ms, ratio %.3f\n",
      ours_total.size(), median(ours_first) * 1000, median(ssh_first) * 1000, median(ours_total) * 1000,
      median(ssh_total) * 1000, median(ours_total) / median(ssh_total));
  gtk_widget_destroy(ours_window.window);
  gtk_widget_destroy(ssh_window.window);
  // Closes our forward after both windows are gone.
  ours->reset();
  return 0;
}

template <class F>
bool until(F f, std::chrono::milliseconds limit) {
  // Polls f every 5 ms until it returns true or the limit passes, then checks once more. So a
  // condition that turns true right at the deadline still counts.
  auto deadline = Clock::now() + limit;
  while (Clock::now() < deadline) {
    if (f()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return f();
}

int open_to_first_paint(int rounds) {
  // What an installation leaves on this computer.
  const std::string token = "bench-token";
  KeyringStore keyring;
  auto key = load_or_create_device_key(keyring, device_key_comment());
  if (!key) return 1;
  // Appends the device key's public line to root's authorized_keys on the server, so the later
  // logins with the device key are accepted.
  if (Bed::exec("mkdir -p /root/.ssh && printf '%s\\n' " + sh_quote((*key)->public_key_line()) +
                " >> /root/.ssh/authorized_keys") != 0)
    return 1;
  SshTarget target{Bed::var("QV_BED_HOST"), Bed::port(), "root"};
  const std::string id = known_host_key(target);
  // A connection opened only to read the host key the server presents. That key is then trusted
  // under the id in known_hosts.json.
  auto opened = open_connection(SshClientSettings{}, target, std::nullopt);
  if (!opened) return 1;
  auto host_key = take_presented_host_key(*opened->slot);
  const char* tmp = std::getenv("QV_TEST_TMP");
  UserDirs dirs(tmp ? tmp : "/tmp");
  fs::path config = dirs.config() / "com.tolvanu.quorvel";
  fs::create_directories(config);
  auto store = load_known_hosts(config / "known_hosts.json");
  if (!store || !host_key || !trust_host_key(**store, id, *host_key)) return 1;
  std::ofstream(config / "servers.json") << R"([{"id":")" << id << R"(","target":{"host":")" << target.host
                                         << R"(","port":22,"user":"root"},"installedAt":1,"agentVersion":"0.0.0"}])";
  // The token stored under "agent-token:" plus the id is the same one the agent was started with
  // in main.
  if (!keyring.set("agent-token:" + id, SecretString(token))) return 1;

  // server_open's steps, each timed, in this process.
  const std::string fingerprint = host_key->fingerprint;
  std::vector<double> login, forward, health, code;
  for (int r = 0; r < rounds; ++r) {
    // Timestamps are taken between steps, and each failure is checked after its timestamp, so a
    // check never falls inside the next step's time.
    auto t0 = Clock::now();
    auto session = connect_and_authenticate(SshClientSettings{}, target, fingerprint, device_key_auth(*key));
    auto t1 = Clock::now();
    if (!session) return 1;
    auto tunnel = open_tunnel(*session, 7447);
    auto t2 = Clock::now();
    if (!tunnel) return 1;
    const std::uint16_t port = (*tunnel)->local_port();
    auto h = agent_request(port, health_request(port, token).view(), "");
    auto t3 = Clock::now();
    auto c = agent_request(port, entry_code_request(port, token).view(), "");
    auto t4 = Clock::now();
    // Both agent requests must answer with status 200; anything else ends the run.
    if (!h || h->status != 200 || !c || c->status != 200) return 1;
    auto secs = [](auto a, auto b) { return std::chrono::duration<double>(b - a).count(); };
    login.push_back(secs(t0, t1));
    forward.push_back(secs(t1, t2));
    health.push_back(secs(t2, t3));
    code.push_back(secs(t3, t4));
  }
  std::printf(
      "server_open's steps, %d rounds, medians: login with the device key %.0f ms, forward %.1f ms, "
      "health %.1f ms, entry code %.1f ms\n",
      rounds, median(login) * 1000, median(forward) * 1000, median(health) * 1000, median(code) * 1000);

  RunningProgram p(dirs, true);
  // Waits up to 90 s for the program's main page, printing its standard error on failure.
  if (!p.wait_for_main_page(std::chrono::seconds(90))) {
    std::fprintf(stderr, "the program did not start: %s\n", p.standard_error().c_str());
    return 1;
  }
  // json(id).dump() quotes and escapes the id as a JavaScript string inside the object literal.
  const std::string open = "{serverId: " + json(id).dump() + ", appearance: {language: 'en'}}";
  std::vector<double> answered, shown, painted;
  for (int r = 0; r < rounds; ++r) {
    auto start = Clock::now();
    auto a = p.invoke("server_open", open);
    auto answer_at = Clock::now();
    if (!a.value("ok", false)) {
      std::fprintf(stderr, "server_open: %s\n", a.dump().c_str());
      return 1;
    }
    // Polls up to 20 s until the program reports a visible server window.
    if (!until(
            [&] {
              auto w = p.server_window();
              return w.is_object() && w["visible"] == true;
            },
            std::chrono::seconds(20))) {
      std::fprintf(stderr, "the server window was not shown: %s\n", p.standard_error().c_str());
      return 1;
    }
    auto shown_at = Clock::now();
    // A document that goes while the script waits (WebKit may swap the page's process) answers nothing: ask again.
    json frames = json::object();
    // Up to three tries, stopping at the first answer whose "ok" is true.
    for (int i = 0; i < 3 && !frames.value("ok", false); ++i)
      frames = p.server_js("await new Promise(r => requestAnimationFrame(() => requestAnimationFrame(r))); return 1;");
    auto painted_at = Clock::now();
    if (!frames.value("ok", false)) {
      std::fprintf(stderr, "no frame of the agent's page: %s\n", frames.dump().c_str());
      return 1;
    }
    answered.push_back(std::chrono::duration<double>(answer_at - start).count());
    shown.push_back(std::chrono::duration<double>(shown_at - start).count());
    painted.push_back(std::chrono::duration<double>(painted_at - start).count());
    // Leaves the server, closes its window 50 ms later, then waits until that window is gone and
    // the main window is visible again. Each round thus starts from the same state.
    p.invoke("server_leave");
    p.server_js("setTimeout(() => window.__QUORVEL__.window.close(), 50); return true;");
    if (!until([&] { return p.server_window().is_null() && p.main_visible() == true; }, std::chrono::seconds(20))) {
      std::fprintf(stderr, "the server window did not go after a leave\n");
      return 1;
    }
  }
  std::printf(
      "server_open in the program, %d rounds, medians from the call: answered %.0f ms, window shown (page "
      "loaded) %.0f ms, first frame of the agent's page %.0f ms\n",
      rounds, median(answered) * 1000, median(shown) * 1000, median(painted) * 1000);
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  // Rounds default to 15.
  const int rounds = argc > 1 ? std::atoi(argv[1]) : 15;
  // A negative sodium_init result means it failed. gtk_init_check returns false when no display
  // can be opened.
  if (sodium_init() < 0 || !gtk_init_check(&argc, &argv)) return 1;
  Bed::start_standin_agent("bench-token", "bench");
  // Asks for /bench from the server itself up to 100 times, 100 ms apart, until the agent answers.
  // The loop does not fail on its own; page_load fails later if the agent never came up.
  for (int i = 0;
       i < 100 &&
       Bed::exec(
           "python3 -c 'import urllib.request; urllib.request.urlopen(\"http://127.0.0.1:7447/bench\")' 2>/dev/null") !=
           0;
       ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  if (int rc = page_load(rounds); rc != 0) return rc;
  if (std::getenv("QV_BENCH_PAGE_ONLY")) return 0;  // the page part alone, e.g. for each cache model
  // The program part runs a third as many rounds, at least 3: 15 rounds gives 5.
  return open_to_first_paint(std::max(3, rounds / 3));
}
