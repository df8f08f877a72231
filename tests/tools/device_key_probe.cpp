// device-key-probe GATE: waits until the file GATE exists, then loads or creates
// the device key and prints its public key line; for tests of first uses that race.
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>

#include "state/device_key.hpp"

int main(int argc, char** argv) {
  if (argc != 2) return 2;
  struct stat st {};
  for (int i = 0; i < 30000 && ::stat(argv[1], &st) != 0; ++i) ::usleep(1000);
  qv::KeyringStore store;
  auto key = qv::load_or_create_device_key(store, qv::device_key_comment());
  if (!key) {
    std::fprintf(stderr, "%s\n", key.error().text().c_str());
    return 1;
  }
  std::printf("%s\n", (*key)->public_key_line().c_str());
  return 0;
}
