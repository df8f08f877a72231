/*
 * Starts the real program as a child process with its own HOME and XDG directories, its standard
 * error in a file of its own, and, when asked, the page agent loaded through GTK_MODULES, then
 * talks to that agent over a Unix socket. Each request is one JSON line sent and one JSON line
 * read back. Bytes that have arrived but are not yet a whole line wait in pending_. The js,
 * invoke, window, uri, snapshot and resize calls all go through request. wait_for_main_page is
 * what connects the socket: until it has, every request answers that the agent is not connected,
 * and after a time-out the socket stays closed.
 */
#include "integration/app/running_program.hpp"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <fstream>
#include <sstream>
#include <thread>

#include <gtest/gtest.h>

#include "support/files.hpp"
#include "support/page_script.hpp"

extern char** environ;

namespace qv::test {

namespace {

// Numbers the launches in this test process, so two programs under one root write distinct files,
// e.g. stderr-1.txt and then stderr-2.txt.
std::atomic<int> g_started{0};

bool connect_unix(int fd, const std::filesystem::path& path) {
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  // The address is value-initialised and at most size minus one bytes are copied, so the last byte
  // stays zero and a long path is cut rather than left unterminated.
  std::strncpy(address.sun_path, path.c_str(), sizeof address.sun_path - 1);
  return ::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
}

}  // namespace

UserDirs::UserDirs(std::filesystem::path r) : root(std::move(r)) {
  for (const char* d : {"home", "config", "data", "cache", "runtime"}) std::filesystem::create_directories(root / d);
  // The XDG base directory rules ask for the runtime directory to be owned by the user with mode
  // 0700.
  std::filesystem::permissions(root / "runtime", std::filesystem::perms::owner_all);
}

UserDirs current_test_dirs() {
  const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
  return UserDirs(std::filesystem::path(env_or_empty("QV_TEST_TMP")) / info->name());
}

std::filesystem::path UserDirs::history_dir() const { return data() / "com.tolvanu.quorvel" / "vek-notifications"; }

bool UserDirs::menu_closes_to_tray() const {
  auto menu = nlohmann::json::parse(slurp(config() / "com.tolvanu.quorvel" / "tray-menu.json"), nullptr, false);
  return menu.is_object() && menu.value("closeToTray", false);
}

std::vector<std::string> UserDirs::environment() const {
  return {"HOME=" + (root / "home").string(), "XDG_CONFIG_HOME=" + config().string(),
          "XDG_DATA_HOME=" + data().string(), "XDG_CACHE_HOME=" + (root / "cache").string(),
          "XDG_RUNTIME_DIR=" + (root / "runtime").string()};
}

RunningProgram::RunningProgram(const UserDirs& dirs, bool agent, std::vector<std::string> args, bool still_page) {
  // The still-page variable is read by the agent, so a still page needs the agent loaded.
  agent = agent || still_page;
  int n = ++g_started;
  err_path_ = dirs.root / ("stderr-" + std::to_string(n) + ".txt");
  if (agent) socket_path_ = dirs.root / ("agent-" + std::to_string(n) + ".sock");

  std::vector<std::string> env;
  // Inherited entries with these names are dropped, so each of them appears once in the child,
  // with the value set below; without an agent, no inherited agent socket or GTK module reaches
  // it.
  auto overridden = [](const std::string& entry) {
    for (const char* name : {"HOME=", "XDG_CONFIG_HOME=", "XDG_DATA_HOME=", "XDG_CACHE_HOME=", "XDG_RUNTIME_DIR=",
                             "GTK_MODULES=", "QV_PAGE_AGENT_SOCKET=", "QV_PAGE_AGENT_STILL_MAIN="})
      if (entry.starts_with(name)) return true;
    return false;
  };
  for (char** e = environ; *e; ++e)
    if (!overridden(*e)) env.emplace_back(*e);
  for (auto& e : dirs.environment()) env.push_back(e);
  if (agent) {
    env.push_back(std::string("GTK_MODULES=") + QV_PAGE_AGENT);
    env.push_back("QV_PAGE_AGENT_SOCKET=" + socket_path_.string());
  }
  if (still_page) env.push_back("QV_PAGE_AGENT_STILL_MAIN=1");

  // posix_spawn, not posix_spawnp, so QV_PROGRAM is used as a path with no PATH search.
  std::vector<std::string> argv{QV_PROGRAM};
  argv.insert(argv.end(), args.begin(), args.end());
  std::vector<char*> cargv, cenv;
  // The char pointers point into argv and env, which stay unchanged until the spawn.
  for (auto& a : argv) cargv.push_back(a.data());
  cargv.push_back(nullptr);
  for (auto& e : env) cenv.push_back(e.data());
  cenv.push_back(nullptr);

  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  // No input and no captured output: only standard error is kept, truncated so that standard_error
  // shows this launch alone.
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 2, err_path_.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  pid_t pid = -1;
  // A failed spawn leaves pid at -1, and child_ is built with that value.
  if (posix_spawn(&pid, cargv[0], &actions, nullptr, cargv.data(), cenv.data()) != 0) pid = -1;
  posix_spawn_file_actions_destroy(&actions);
  child_.emplace(pid);
}

RunningProgram::~RunningProgram() { stop(); }

bool RunningProgram::wait_for_main_page(std::chrono::milliseconds limit) {
  auto deadline = std::chrono::steady_clock::now() + limit;
  // The first phase waits for the agent's socket, retrying every 50 ms, and ends early if the
  // child has exited or never started. Without an agent socket_path_ is empty, so this phase runs
  // until the deadline and answers false.
  while (socket_ < 0) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    if (child_->wait_for(std::chrono::milliseconds(0)) != -1 || !child_->started()) return false;
    int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd >= 0 && connect_unix(fd, socket_path_)) {
      socket_ = fd;
      break;
    }
    if (fd >= 0) ::close(fd);
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  // The second phase shares the same deadline and polls kPageReadyScript until the page answers
  // true.
  while (std::chrono::steady_clock::now() < deadline) {
    if (js(kPageReadyScript) == nlohmann::ordered_json{{"ok", true}, {"value", true}}) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  return false;
}

nlohmann::ordered_json RunningProgram::request(const nlohmann::ordered_json& r, std::chrono::milliseconds limit) {
  if (socket_ < 0) return {{"ok", false}, {"error", "the agent is not connected"}};
  std::string line = r.dump() + "\n";
  // MSG_NOSIGNAL turns a write to a closed agent into an error instead of SIGPIPE, and a short
  // send counts as failure.
  if (::send(socket_, line.data(), line.size(), MSG_NOSIGNAL) != static_cast<ssize_t>(line.size()))
    return {{"ok", false}, {"error", "the agent is gone"}};
  auto deadline = std::chrono::steady_clock::now() + limit;
  for (;;) {
    // A whole line already buffered from an earlier read is answered before the socket is read
    // again.
    if (auto end = pending_.find('\n'); end != std::string::npos) {
      auto reply = nlohmann::ordered_json::parse(pending_.substr(0, end), nullptr, false);
      pending_.erase(0, end + 1);
      return reply;
    }
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    pollfd p{socket_, POLLIN, 0};
    if (left.count() <= 0 || ::poll(&p, 1, static_cast<int>(left.count())) <= 0) {
      // A late answer would pair with the next request: this connection is done.
      ::close(socket_);
      socket_ = -1;
      return {{"ok", false}, {"error", "the agent did not answer in time"}};
    }
    char buf[65536];
    ssize_t n = ::read(socket_, buf, sizeof buf);
    // End of file or a read error answers an error but leaves the socket as it is.
    if (n <= 0) return {{"ok", false}, {"error", "the agent closed the connection"}};
    pending_.append(buf, static_cast<std::size_t>(n));
  }
}

nlohmann::ordered_json RunningProgram::js(const std::string& body, std::chrono::milliseconds limit) {
  return request({{"js", body}}, limit);
}

nlohmann::ordered_json RunningProgram::invoke(const std::string& cmd, const std::string& args_js,
                                              std::chrono::milliseconds limit) {
  auto r = js(invoke_script(cmd, args_js), limit);
  // The agent's own envelope is removed: an agent answer
  // {"ok":true,"value":{"ok":false,"error":"staleHistory"}} becomes
  // {"ok":false,"error":"staleHistory"}. A value that is not an object becomes a script failure
  // that quotes the whole answer.
  if (r.value("ok", false) && r["value"].is_object()) return r["value"];
  return {{"ok", false}, {"error", "script failed: " + r.dump()}};
}

nlohmann::ordered_json RunningProgram::server_js(const std::string& body) {
  return request({{"js", body}, {"view", "server"}});
}

nlohmann::ordered_json RunningProgram::server_invoke(const std::string& cmd, const std::string& args_js) {
  auto r = server_js(invoke_script(cmd, args_js));
  if (r.value("ok", false) && r["value"].is_object()) return r["value"];
  return {{"ok", false}, {"error", "script failed: " + r.dump()}};
}

nlohmann::ordered_json RunningProgram::server_window() {
  auto r = request({{"window", "server"}});
  if (!r.value("ok", false)) return nullptr;
  return r["value"];
}

std::optional<std::string> RunningProgram::server_uri() {
  auto r = request({{"uri", "server"}});
  if (!r.value("ok", false)) return std::nullopt;
  return r["value"].get<std::string>();
}

bool RunningProgram::snapshot(const std::string& view, const std::filesystem::path& png) {
  return request({{"snapshot", view}, {"path", png.string()}}).value("ok", false);
}

std::optional<std::string> xdotool(std::vector<std::string> args) {
  args.insert(args.begin(), "xdotool");
  ProcessOptions options;
  options.timeout = std::chrono::seconds(20);
  auto r = run_process(args, options);
  if (r.exit_code != 0) return std::nullopt;
  return r.out;
}

bool RunningProgram::resize(const std::string& view, int width, int height) {
  return request({{"resize", view}, {"width", width}, {"height", height}}).value("ok", false);
}

std::optional<bool> RunningProgram::main_visible() {
  auto r = request({{"window", "main"}});
  if (!r.value("ok", false)) return std::nullopt;
  return r["value"]["visible"].get<bool>();
}

nlohmann::ordered_json RunningProgram::main_window() {
  auto r = request({{"window", "main"}});
  if (!r.value("ok", false)) return nullptr;
  return r["value"];
}

bool RunningProgram::main_in_front() {
  auto w = main_window();
  // A missing field counts against being in front, since iconified defaults to true and the other
  // two default to false.
  return w.value("visible", false) && !w.value("iconified", true) && w.value("active", false);
}

int RunningProgram::wait_for_exit(std::chrono::milliseconds limit) {
  int status = child_->wait_for(limit);
  // A child killed by a signal reports -1, the same as a child still running.
  return status != -1 && WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

void RunningProgram::stop() {
  // The socket is closed before the signal is sent, so a later request answers "not connected"
  // instead of waiting on a dying agent.
  if (socket_ >= 0) {
    ::close(socket_);
    socket_ = -1;
  }
  child_->kill(SIGTERM);
}

std::string RunningProgram::standard_error() const {
  // Reads the whole file on each call, so the answer holds everything written up to that moment.
  std::ifstream in(err_path_);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

}  // namespace qv::test
