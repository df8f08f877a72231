#pragma once
#include <string>
#include <system_error>

namespace qv {

// The server commands' error; variants in their fixed order.
struct ServerError {
  enum class Kind {
    NotFound,
    TokenMissing,
    WindowFailed,
    UpdateFailed,
    Recovery,
    AgentSilent,
    TokenRejected,
    AgentTooOld,
    ForgetFailed
  };
  Kind kind;
  // WindowFailed, UpdateFailed, ForgetFailed: the failure's text; Recovery: the agent's error code
  std::string detail;

  static ServerError not_found() { return {Kind::NotFound, {}}; }
  static ServerError token_missing() { return {Kind::TokenMissing, {}}; }
  static ServerError window_failed(std::string why) { return {Kind::WindowFailed, std::move(why)}; }
  static ServerError update_failed(std::string why) { return {Kind::UpdateFailed, std::move(why)}; }
  static ServerError recovery(std::string agent_code) { return {Kind::Recovery, std::move(agent_code)}; }
  static ServerError agent_silent() { return {Kind::AgentSilent, {}}; }
  static ServerError token_rejected() { return {Kind::TokenRejected, {}}; }
  static ServerError agent_too_old() { return {Kind::AgentTooOld, {}}; }
  static ServerError forget_failed(std::string why) { return {Kind::ForgetFailed, std::move(why)}; }

  std::string text() const;  // the Russian display text
  bool operator==(const ServerError&) const = default;
};

// The server list file's error.
struct ServersStoreError {
  enum class Kind { Io, Format };
  Kind kind;
  std::error_code io;  // Io
  std::string format;  // Format: the JSON reader's or writer's text

  static ServersStoreError from_io(std::error_code ec) { return {Kind::Io, ec, {}}; }
  std::string text() const;
};

}  // namespace qv
