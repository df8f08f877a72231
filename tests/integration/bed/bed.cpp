#include "integration/bed/bed.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <sstream>

namespace qv::test {

std::string sh_quote(std::string_view s) {
  std::string out = "'";
  for (char c : s) {
    if (c == '\'') out += "'\\''";
    else out += c;
  }
  return out + "'";
}

std::string read_all(const std::filesystem::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

std::string Bed::var(const char* name) {
  const char* v = std::getenv(name);
  EXPECT_NE(v, nullptr) << name << " is not set: run under tests/bed/bed run";
  return v ? v : "";
}

std::uint16_t Bed::port(const char* name) { return static_cast<std::uint16_t>(std::stoi(var(name))); }

void Bed::knob(std::string_view name, std::string_view content) {
  auto path = std::filesystem::path(var("QV_BED_KNOBS")) / name;
  int fd = ::open(path.c_str(), O_WRONLY | O_TRUNC | O_CLOEXEC);
  ASSERT_GE(fd, 0) << path;
  std::size_t done = 0;
  while (done < content.size()) {
    ssize_t n = ::write(fd, content.data() + done, content.size() - done);
    ASSERT_GT(n, 0);
    done += static_cast<std::size_t>(n);
  }
  ::close(fd);
}

void Bed::os_profile(std::string_view profile) {
  knob("os-release", read_all(std::filesystem::path(var("QV_BED_TOOL")).parent_path() / "os-release" / profile));
}

void Bed::reset_knobs() {
  os_profile("ubuntu-24.04");
  knob("meminfo", "MemTotal:        8388608 kB\nMemFree:         6291456 kB\nMemAvailable:    7340032 kB\n");
  knob("arch", "");
  knob("board-model", "");
  knob("sha256sum", "");
  knob("ntp", "yes\n");
  knob("agent.json", "{}\n");
  set_online(true);
}

void Bed::set_online(bool online) {
  knob("hosts", "127.0.0.1\tlocalhost\n127.0.1.1\t" + var("QV_BED_NAME") + "\n" + (online ? "127.0.0.1" : "127.0.0.2") +
                    "\tppa.launchpadcontent.net archive.ubuntu.com security.ubuntu.com\n");
}

int Bed::exec(const std::string& shell_text) {
  std::string cmd = sh_quote(var("QV_BED_TOOL")) + " exec " + sh_quote(var("QV_BED_NAME")) + " -- sh -c " +
                    sh_quote(shell_text);
  int status = std::system(cmd.c_str());
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

std::vector<std::string> Bed::commands(const std::string& user) {
  std::string log = read_all(std::filesystem::path(var("QV_BED_COMMAND_LOGS")) / user);
  std::vector<std::string> out;
  std::size_t start = 0;
  for (std::size_t nul; (nul = log.find('\0', start)) != std::string::npos; start = nul + 1)
    out.push_back(log.substr(start, nul - start));
  return out;
}

void Bed::clear_commands(const std::string& user) {
  std::ofstream(std::filesystem::path(var("QV_BED_COMMAND_LOGS")) / user, std::ios::trunc);
}

}  // namespace qv::test
