// quorvel-call: runs application commands in one process, as the program's
// pages would, and prints one JSON line per answer, channel message and event.
//   quorvel-call [--window LABEL] COMMAND 'JSON'
//   quorvel-call -          (lines "LABEL COMMAND JSON" on standard input)
#include <cstdio>
#include <future>
#include <iostream>
#include <memory>
#include <mutex>
#include <string>

#include "app/command_setup.hpp"
#include "json/strict_reader.hpp"
#include "json/writer.hpp"
#include "runtime/runtime.hpp"

namespace {

// Turns every channel message and event into one compact JSON line on standard output, so a run's
// output shows answers and side effects in the order they were printed.
class PrintingHost final : public qv::CommandHost {
 public:
  void send_on_channel(std::uint64_t id, const std::string& window, const qv::Json& message) override {
    qv::Json line = qv::Json::object();
    line["channel"] = id;
    line["window"] = window;
    line["message"] = message;
    print(line);
  }
  void emit(std::string_view event, const qv::Json& payload) override {
    qv::Json line = qv::Json::object();
    line["event"] = event;
    // A null target marks a broadcast emit; emit_to puts the window label in the same field.
    line["target"] = nullptr;
    line["payload"] = payload;
    print(line);
  }
  void emit_to(std::string_view window, std::string_view event, const qv::Json& payload) override {
    qv::Json line = qv::Json::object();
    line["event"] = event;
    line["target"] = window;
    line["payload"] = payload;
    print(line);
  }
  // Public because Tool::answer prints through it too; the mutex keeps lines from tasks on the run
  // time and from the main thread from mixing mid-line.
  void print(const qv::Json& line) {
    std::lock_guard lock(mutex_);
    std::fputs((qv::json::to_compact(line) + "\n").c_str(), stdout);
    std::fflush(stdout);
  }

 private:
  std::mutex mutex_;
};

// Every Call built in run gets the same shared state and host, so commands in one stdin session
// see each other's effects.
struct Tool {
  qv::CommandRegistry registry;
  std::shared_ptr<qv::ManagedState> states = std::make_shared<qv::ManagedState>();
  std::shared_ptr<PrintingHost> host = std::make_shared<PrintingHost>();
  qv::Runtime runtime;

  // Runs one command as the dispatcher would: inline ones here, tasks on the run time.
  bool run(const std::string& window, const std::string& command, const std::string& json_text) {
    qv::Json args;
    // An empty JSON text, from a missing argument or a stdin line with only two fields, becomes an
    // empty object.
    if (!json_text.empty()) {
      auto parsed = qv::json::parse_strict(json_text);
      // A parse failure is printed as an error answer and counts as a failure; no command is
      // invoked.
      if (!parsed) return answer(std::unexpected(qv::Json("arguments: " + parsed.error().text())));
      args = std::move(*parsed);
    } else {
      args = qv::Json::object();
    }
    qv::Call call(command, window, std::move(args), states, host);
    const auto* entry = registry.find(command);
    // Names the registry does not know also go to invoke inline, so that answer comes from the
    // registry.
    if (!entry || entry->mode == qv::CommandMode::Inline) return answer(registry.invoke(call));
    std::promise<qv::Answer> done;
    auto future = done.get_future();
    // Capturing by reference holds only because future.get() below blocks until set_value, so call
    // and done outlive the task.
    runtime.spawn([&] { done.set_value(registry.invoke(call)); });
    return answer(future.get());
  }

  // Prints {"ok":true,"value":…} or {"ok":false,"error":…} and returns the success that decides
  // the exit code.
  bool answer(const qv::Answer& a) {
    qv::Json line = qv::Json::object();
    line["ok"] = a.has_value();
    if (a) line["value"] = *a;
    else line["error"] = a.error();
    host->print(line);
    return a.has_value();
  }
};

int usage() {
  std::fputs(
      "usage: quorvel-call [--window LABEL] COMMAND 'JSON'\n       quorvel-call -   (lines: LABEL COMMAND JSON)\n",
      stderr);
  return 2;
}

}  // namespace

int main(int argc, char** argv) {
  std::string window = "main";
  int i = 1;
  // --window is recognised only as the first argument and only when a value follows it.
  if (i + 1 < argc && std::string(argv[i]) == "--window") {
    window = argv[i + 1];
    i += 2;
  }
  if (i >= argc) return usage();

  Tool tool;
  if (auto r = qv::app::set_up_commands_without_window(*tool.states); !r) {
    std::fprintf(stderr, "quorvel-call: setup failed: %s\n", r.error().c_str());
    return 1;
  }
  qv::app::register_application_commands(tool.registry);

  bool all_ok = true;
  // In "-" mode any --window value is unused, since each line names its own label.
  if (std::string(argv[i]) == "-") {
    std::string line;
    while (std::getline(std::cin, line)) {
      if (line.empty() || line[0] == '#') continue;
      auto a = line.find(' ');
      // A line with no space ends the whole run with the usage exit code 2, even after earlier
      // lines have run.
      if (a == std::string::npos) return usage();
      auto b = line.find(' ', a + 1);
      std::string label = line.substr(0, a);
      // For "main open {\"a\": 1}" this gives label "main", command "open" and JSON "{\"a\": 1}",
      // spaces kept; for "main ping" the command is "ping" and the JSON is empty.
      std::string command = line.substr(a + 1, b == std::string::npos ? std::string::npos : b - a - 1);
      std::string json = b == std::string::npos ? std::string() : line.substr(b + 1);
      // Calling run before && makes every line run even after an earlier failure.
      all_ok = tool.run(label, command, json) && all_ok;
    }
  } else {
    std::string command = argv[i];
    std::string json = i + 1 < argc ? argv[i + 1] : "";
    all_ok = tool.run(window, command, json);
  }
  // Exit 1 if any answer, including an argument parse error, was a failure.
  return all_ok ? 0 : 1;
}
