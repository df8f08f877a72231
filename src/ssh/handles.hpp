#pragma once
#include <libssh/libssh.h>

#include <memory>

#include "state/ssh_key.hpp"

namespace qv {

struct SshSessionFree {
  void operator()(ssh_session s) const { ssh_free(s); }
};
using SshHandle = std::unique_ptr<ssh_session_struct, SshSessionFree>;

struct SshEventFree {
  void operator()(ssh_event e) const { ssh_event_free(e); }
};
using SshEventHandle = std::unique_ptr<ssh_event_struct, SshEventFree>;

// A decoded private key shared between holders; libssh wipes it when freed.
using SshKeyShared = std::shared_ptr<ssh_key_struct>;
inline SshKeyShared share_key(ssh_key k) { return SshKeyShared(k, SshKeyFree{}); }

struct SshStringFree {
  void operator()(char* p) const { ssh_string_free_char(p); }
};

}  // namespace qv
