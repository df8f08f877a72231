#include <cstdio>

#include "app/command_setup.hpp"

int main() {
  qv::ManagedState states;
  if (auto r = qv::app::manage_command_states(states); !r) {
    std::fprintf(stderr, "Quorvel не удалось запустить: %s\n", r.error().c_str());
    return 1;
  }
  std::fprintf(stderr, "Quorvel: the window shell is not built yet; the command core is ready\n");
  return 0;
}
