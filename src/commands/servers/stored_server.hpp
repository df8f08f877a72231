#pragma once
// Reaching the agent of a stored server without the user's password, and
// recording a server in the list.
#include <expected>
#include <memory>
#include <string>

#include "command/command_error.hpp"
#include "commands/servers/state.hpp"
#include "ssh/session.hpp"
#include "ssh/ssh_state.hpp"
#include "state/secret.hpp"

namespace qv {

struct StoredServerLogin {
  ServerProfile record;  // a copy taken under the server list lock
  SecretString token;
  std::shared_ptr<SshSession> session;  // the caller's own: not registered, not an open server
};

// In this order, the first failure being the answer: the record whose id is
// `server_id` byte for byte (SERVER_NOT_FOUND), its trusted fingerprint
// (SSH_HOST_NOT_TRUSTED), the agent token (SECRET_STORE_…, SERVER_TOKEN_MISSING),
// the device key, then the key login. No lock is held across the login.
// any thread (blocks)
std::expected<StoredServerLogin, CommandError> log_in_to_stored_server(ServerState& servers, SshState& ssh,
                                                                       const std::string& server_id);

// Upserts the record under the server list lock (which rewrites "servers.json");
// a store error as its command error.
// any thread
std::expected<void, CommandError> record_server(ServerState& servers, const ServerProfile& record);

}  // namespace qv
