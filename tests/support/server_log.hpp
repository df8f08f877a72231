#pragma once
// A server's log file read from a mark on: what the server wrote since a test set it.
#include <chrono>
#include <string>
#include <string_view>
#include <thread>

#include "support/files.hpp"

namespace qv::test {

inline std::size_t count_of(const std::string& text, std::string_view what) {
  std::size_t n = 0;
  for (auto at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
  return n;
}

// A server's log, and how often something appeared in it since a mark; the
// server may write its line a little after the client is done.
struct ServerLog {
  std::string path;
  std::size_t mark = slurp(path).size();
  // What the server wrote since the mark.
  std::string text() const {
    std::string log = slurp(path);
    return mark < log.size() ? log.substr(mark) : "";
  }
  std::size_t since(std::string_view what, std::size_t expected) const {
    for (auto until = std::chrono::steady_clock::now() + std::chrono::seconds(3);;
         std::this_thread::sleep_for(std::chrono::milliseconds(20))) {
      std::size_t n = count_of(text(), what);
      if (n >= expected || std::chrono::steady_clock::now() >= until) return n;
    }
  }
};

}  // namespace qv::test
