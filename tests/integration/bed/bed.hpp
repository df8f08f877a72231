#pragma once
// The simulated server a test runs beside (tests/bed/bed run): its variables, its
// knob files, root commands inside it and the logs it keeps.
#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "support/files.hpp"

namespace qv {
class SshSession;
}

namespace qv::test {

class Bed {
 public:
  // The bed's variable (QV_BED_…); fails the test when it is missing.
  static std::string var(const char* name);
  static std::uint16_t port(const char* name = "QV_BED_PORT");
  static std::filesystem::path upper() { return var("QV_BED_UPPER"); }
  // The token_sha256 value of the server's agent.toml, "" when there is none.
  static std::string agent_token_sha256();

  // Rewrites a knob file in place (the server sees it through a bind mount of its inode).
  static void knob(std::string_view name, std::string_view content);
  // The default of every knob, as bed up writes them.
  static void reset_knobs();
  static void os_profile(std::string_view profile);
  // The preflight's probe host reachable (a listener of the bed) or without a route.
  static void set_online(bool online);

  // Runs a shell text as root inside the server; answers its exit status.
  static int exec(const std::string& shell_text);
  // Command texts the login shell was given for `user`, oldest first.
  static std::vector<std::string> commands(const std::string& user);
  static void clear_commands(const std::string& user);

  // root's password login to the bed's default sshd, trusting the key it shows.
  static std::shared_ptr<SshSession> root_session();

  // Puts the stand-in agent on the server as the installer would (system user,
  // agent.toml, both units) for `token` and the server password `password`
  // (stored as its Argon2id hash), and starts it; fails the test when that does not work.
  static void start_standin_agent(const std::string& token, const std::string& password);

  // The stand-in with `version` written in, published on the bed's update site
  // (--site) as both targets' agent under a signed manifest; answers its text.
  static std::string publish_agent(const std::string& version);

  // What this process's network namespace holds now: established TCP
  // connections to the bed's SSH port, and listeners on 127.0.0.1.
  static int ssh_connections();
  static std::vector<std::uint16_t> loopback_listeners();
};

// A text between single quotes for a local shell.
std::string sh_quote(std::string_view s);

}  // namespace qv::test
