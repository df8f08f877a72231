#pragma once
// The descriptors a process holds as /proc shows them: what each one points
// at, and whether it closes on exec (what a started process would inherit).
#include <sys/types.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <set>
#include <sstream>
#include <string>

namespace qv::test {

struct Descriptor {
  std::string target;  // "socket:[123]", "pipe:[45]", "anon_inode:[eventfd]", a path
  bool cloexec = false;
};

// The descriptors of process `pid` (0: this one) by number; one closed while
// they are read is left out.
inline std::map<int, Descriptor> descriptors_of(pid_t pid = 0) {
  namespace fs = std::filesystem;
  const fs::path proc = pid ? fs::path("/proc") / std::to_string(pid) : fs::path("/proc/self");
  std::map<int, Descriptor> out;
  std::error_code ec;
  std::set<std::string> names;
  for (fs::directory_iterator it(proc / "fd", ec), end; !ec && it != end; it.increment(ec))
    names.insert(it->path().filename().string());
  for (const auto& name : names) {
    auto target = fs::read_symlink(proc / "fd" / name, ec);
    if (ec) continue;
    std::ifstream info(proc / "fdinfo" / name);
    for (std::string line; std::getline(info, line);) {
      if (!line.starts_with("flags:")) continue;
      unsigned long flags = 0;
      std::istringstream(line.substr(6)) >> std::oct >> flags;
      out[std::stoi(name)] = {target.string(), (flags & 02000000) != 0};  // O_CLOEXEC, octal as /proc writes it
      break;
    }
  }
  return out;
}

// The descriptors in `now` that were not there (or pointed elsewhere) in `before`.
inline std::map<int, Descriptor> opened_since(const std::map<int, Descriptor>& before,
                                              const std::map<int, Descriptor>& now) {
  std::map<int, Descriptor> out;
  for (const auto& [fd, d] : now)
    if (auto it = before.find(fd); it == before.end() || it->second.target != d.target) out.emplace(fd, d);
  return out;
}

// The targets ("socket:[inode]") of the TCP sockets of this network namespace.
inline std::set<std::string> tcp_sockets() {
  std::set<std::string> out;
  for (const char* table : {"/proc/net/tcp", "/proc/net/tcp6"}) {
    std::ifstream in(table);
    std::string line;
    std::getline(in, line);  // the heading
    while (std::getline(in, line)) {
      std::istringstream row(line);
      std::string field, inode;
      for (int i = 0; i < 10 && row >> field; ++i) inode = field;  // the tenth column
      out.insert("socket:[" + inode + "]");
    }
  }
  return out;
}

// The processes that `pid` started and that still run.
inline std::set<pid_t> children_of(pid_t pid) {
  namespace fs = std::filesystem;
  std::set<pid_t> out;
  std::error_code ec;
  for (fs::directory_iterator it(fs::path("/proc") / std::to_string(pid) / "task", ec), end; !ec && it != end;
       it.increment(ec)) {
    std::ifstream list(it->path() / "children");
    for (pid_t child; list >> child;) out.insert(child);
  }
  return out;
}

}  // namespace qv::test
