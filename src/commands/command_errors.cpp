/*
 * Turns each component error into the CommandError a page receives. Its kind is mapped to a fixed
 * code string and paired with the component's own text. Secret-store errors are converted through
 * DeviceKeyError first. An installer error of kind Ssh is handed to the SSH error's own
 * conversion.
 */
#include "commands/command_errors.hpp"

namespace qv {

namespace {

constexpr const char* code_of(DeviceKeyError::Kind k) {
  switch (k) {
    case DeviceKeyError::Kind::Unavailable: return "SECRET_STORE_UNAVAILABLE";
    case DeviceKeyError::Kind::Access: return "SECRET_STORE_ACCESS";
    case DeviceKeyError::Kind::Broken: return "DEVICE_KEY_BROKEN";
    case DeviceKeyError::Kind::Random: return "DEVICE_KEY_RANDOM";
  }
  // Every listed enumerator returns above, so this line is reached only when the kind holds a
  // value outside them; such a value gets an existing code.
  return "DEVICE_KEY_BROKEN";
}

constexpr const char* code_of(ServerError::Kind k) {
  switch (k) {
    case ServerError::Kind::NotFound: return "SERVER_NOT_FOUND";
    case ServerError::Kind::TokenMissing: return "SERVER_TOKEN_MISSING";
    case ServerError::Kind::WindowFailed: return "SERVER_WINDOW_FAILED";
    case ServerError::Kind::UpdateFailed: return "SERVER_UPDATE_FAILED";
    case ServerError::Kind::Recovery: return "RECOVERY_FAILED";
    case ServerError::Kind::AgentSilent: return "SERVER_AGENT_SILENT";
    case ServerError::Kind::TokenRejected: return "SERVER_TOKEN_REJECTED";
    case ServerError::Kind::AgentTooOld: return "SERVER_AGENT_TOO_OLD";
    case ServerError::Kind::ForgetFailed: return "SERVER_FORGET_FAILED";
  }
  return "SERVER_AGENT_SILENT";
}

constexpr const char* code_of(ServersStoreError::Kind k) {
  // Every kind other than Io maps to SERVERS_CORRUPTED.
  return k == ServersStoreError::Kind::Io ? "SERVERS_IO" : "SERVERS_CORRUPTED";
}

// InstallError::Kind::Ssh carries an SshError and takes its code.
constexpr const char* code_of(InstallError::Kind k) {
  switch (k) {
    // Ssh breaks out to the fallback here. The InstallError overload below never asks for it,
    // because it hands Ssh errors to the SSH conversion before calling code_of.
    case InstallError::Kind::Ssh: break;
    case InstallError::Kind::UnsupportedArch: return "INSTALL_UNSUPPORTED_ARCH";
    case InstallError::Kind::AgentDownload: return "INSTALL_AGENT_DOWNLOAD_FAILED";
    case InstallError::Kind::ChecksumMismatch: return "INSTALL_CHECKSUM_MISMATCH";
    case InstallError::Kind::SudoPasswordRequired: return "INSTALL_SUDO_PASSWORD_REQUIRED";
    case InstallError::Kind::CommandFailed: return "INSTALL_COMMAND_FAILED";
    case InstallError::Kind::HealthCheckFailed: return "INSTALL_HEALTH_CHECK_FAILED";
    case InstallError::Kind::UploadFailed: return "INSTALL_UPLOAD_FAILED";
    case InstallError::Kind::DeviceKeyFailed: return "INSTALL_DEVICE_KEY_FAILED";
    case InstallError::Kind::DeviceKeyRejected: return "INSTALL_DEVICE_KEY_REJECTED";
    case InstallError::Kind::ForwardingBlocked: return "INSTALL_FORWARDING_BLOCKED";
  }
  return "INSTALL_COMMAND_FAILED";
}

constexpr const char* code_of(AppearanceFileError::Kind k) {
  // Only InvalidData reads as corrupted; every other kind is reported as an I/O failure.
  return k == AppearanceFileError::Kind::InvalidData ? "APPEARANCE_CORRUPTED" : "APPEARANCE_IO";
}

}  // namespace

// Secret-store errors get the device-key codes by first passing through DeviceKeyError::from.
CommandError to_command_error(const SecretError& e) { return to_command_error(DeviceKeyError::from(e)); }

CommandError to_command_error(const DeviceKeyError& e) { return {code_of(e.kind), e.text()}; }

CommandError to_command_error(const ServerError& e) { return {code_of(e.kind), e.text()}; }

CommandError to_command_error(const ServersStoreError& e) { return {code_of(e.kind), e.text()}; }

CommandError to_command_error(const InstallError& e) {
  if (e.kind == InstallError::Kind::Ssh) return to_command_error(e.ssh);
  return {code_of(e.kind), e.text()};
}

// AppearanceFileError carries its text as a field, where the other errors build it with text().
CommandError to_command_error(const AppearanceFileError& e) { return {code_of(e.kind), e.text}; }

}  // namespace qv
