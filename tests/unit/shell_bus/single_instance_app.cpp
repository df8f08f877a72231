// A program with only the single-instance plug-in: it records every hand-over
// in DIR/handover.json and marks its own full start with DIR/started-<pid>.
//   qv-test-single-instance DIR [ARGS…]
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <string>
#include <thread>

#include "shell/bus/single_instance.hpp"
#include "support/recording_app.hpp"

int main(int argc, char** argv) {
  if (argc < 2) return 2;
  std::string dir = argv[1];
  qv::test::RecordingApp app;
  qv::shell::bus::SingleInstancePlugin plugin(
      [dir](qv::shell::AppHandle& handle, std::vector<std::string> args, std::string cwd) {
        handle.window_show("main");
        qv::Json record{{"args", args}, {"cwd", cwd}};
        std::ofstream(dir + "/handover.tmp") << record.dump();
        std::rename((dir + "/handover.tmp").c_str(), (dir + "/handover.json").c_str());
      });
  if (!plugin.setup(app)) return 1;
  std::ofstream(dir + "/started-" + std::to_string(::getpid())) << "";
  std::this_thread::sleep_for(std::chrono::seconds(60));
  return 0;
}
