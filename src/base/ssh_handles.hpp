#pragma once
#include <libssh/libssh.h>

#include <memory>

#include "base/handle.hpp"

namespace qv {

using SshHandle = CHandle<ssh_session_struct, ssh_free>;
using SshEventHandle = CHandle<ssh_event_struct, ssh_event_free>;
using SshChannelHandle = CHandle<ssh_channel_struct, ssh_channel_free>;
// A libssh key; libssh wipes private material when it frees the key.
using SshKeyPtr = CHandle<ssh_key_struct, ssh_key_free>;
// Text libssh allocated (fingerprints, exported keys).
using SshText = CHandle<char, ssh_string_free_char>;

// A decoded private key shared between holders.
using SshKeyShared = std::shared_ptr<ssh_key_struct>;
inline SshKeyShared share_key(ssh_key k) { return SshKeyShared(k, FreeWith<ssh_key_free>{}); }

}  // namespace qv
