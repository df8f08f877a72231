#include <fcntl.h>
#include <unistd.h>

#include <csignal>
#include <string>
#include <vector>

#include "app/run.hpp"
#include "shell/webkit_renderer.hpp"

namespace {

// A closed standard descriptor would be reused by the next file opened and
// then written to by diagnostics.
void reopen_closed_standard_descriptors() {
  for (int fd = 0; fd <= 2; ++fd) {
    if (fcntl(fd, F_GETFD) != -1) continue;
    int null = open("/dev/null", fd == 0 ? O_RDONLY : O_WRONLY);
    if (null >= 0 && null != fd) {
      dup2(null, fd);
      close(null);
    }
  }
}

}  // namespace

int main(int argc, char** argv) {
  reopen_closed_standard_descriptors();
  std::signal(SIGPIPE, SIG_IGN);
  qv::shell::choose_webkit_renderer();
  return qv::app::run(std::vector<std::string>(argv, argv + argc));
}
