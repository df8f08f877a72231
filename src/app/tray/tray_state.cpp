#include "app/tray/tray_state.hpp"

#include <cstdio>
#include <cstdlib>

namespace qv::app {

TrayState& tray_state(ManagedState& states) {
  auto state = states.get<TrayState>();
  if (!state) {
    std::fputs("трей: состояние трея запрошено до его создания\n", stderr);
    std::abort();
  }
  return *state;  // managed states live as long as the process
}

}  // namespace qv::app
