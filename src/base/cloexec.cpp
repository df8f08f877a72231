/*
 * Manages close-on-exec flags. set_cloexec adds the flag while keeping other descriptor flags, and
 * inheritable_descriptors finds descriptors a child would inherit by scanning /proc/self/fd.
 */
#include "base/cloexec.hpp"

#include <dirent.h>
#include <fcntl.h>

#include <cstdlib>

namespace qv {

bool set_cloexec(int fd) {
  int flags = ::fcntl(fd, F_GETFD);
  if (flags < 0) return false;
  return (flags & FD_CLOEXEC) != 0 || ::fcntl(fd, F_SETFD, flags | FD_CLOEXEC) == 0;
}

std::set<int> inheritable_descriptors() {
  std::set<int> out;
  DIR* dir = ::opendir("/proc/self/fd");  // opened close-on-exec
  if (!dir) return out;
  const int own = ::dirfd(dir);
  while (const dirent* entry = ::readdir(dir)) {
    char* end = nullptr;
    long fd = std::strtol(entry->d_name, &end, 10);
    // Skips names that are not whole numbers, such as . and .., the standard streams, and the
    // descriptor of the directory being read.
    if (*end || end == entry->d_name || fd <= 2 || fd == own) continue;
    int flags = ::fcntl(static_cast<int>(fd), F_GETFD);
    if (flags >= 0 && !(flags & FD_CLOEXEC)) out.insert(static_cast<int>(fd));
  }
  ::closedir(dir);
  return out;
}

}  // namespace qv
