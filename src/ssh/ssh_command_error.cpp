/*
 * Maps each SshError kind to a fixed code string and pairs it with the error's display text,
 * giving the CommandError a page receives.
 */
#include "ssh/ssh_command_error.hpp"

namespace qv {

namespace {

constexpr const char* code_of(SshError::Kind k) {
  switch (k) {
    case SshError::Kind::InvalidTarget: return "SSH_INVALID_TARGET";
    case SshError::Kind::Unreachable: return "SSH_UNREACHABLE";
    case SshError::Kind::Timeout: return "SSH_TIMEOUT";
    case SshError::Kind::HostNotTrusted: return "SSH_HOST_NOT_TRUSTED";
    case SshError::Kind::HostKeyMismatch: return "SSH_HOST_KEY_MISMATCH";
    case SshError::Kind::AuthFailed: return "SSH_AUTH_FAILED";
    case SshError::Kind::KeyFile: return "SSH_KEY_FILE";
    case SshError::Kind::SessionNotFound: return "SSH_SESSION_NOT_FOUND";
    case SshError::Kind::Protocol: return "SSH_PROTOCOL";
  }
  // This is reached only for a kind value outside the enumerators, which then gets the Protocol
  // code.
  return "SSH_PROTOCOL";
}

}  // namespace

CommandError to_command_error(const SshError& e) { return {code_of(e.kind), e.text()}; }

}  // namespace qv
