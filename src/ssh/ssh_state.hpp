#pragma once
#include <memory>

#include "ssh/known_hosts.hpp"
#include "ssh/sessions.hpp"
#include "ssh/settings.hpp"

namespace qv {

// The SSH layer's managed state: client settings, trusted host keys and the
// page's logins. The two locks (store, registry) are never held together.
struct SshState {
  std::shared_ptr<const SshClientSettings> settings;
  std::shared_ptr<KnownHostsStore> known_hosts;
  std::shared_ptr<SshSessions> sessions;
};

}  // namespace qv
