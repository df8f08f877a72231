#pragma once
#include <libssh/libssh.h>

#include <memory>

namespace qv {

struct SshKeyFree {
  void operator()(ssh_key k) const { ssh_key_free(k); }
};
// A libssh key; libssh wipes private material when it frees the key.
using SshKeyPtr = std::unique_ptr<ssh_key_struct, SshKeyFree>;

}  // namespace qv
