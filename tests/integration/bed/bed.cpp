/*
 * Implements the Bed helpers, which tests use to drive the simulated server from outside it. Every
 * helper reads its paths, names and secrets through var(), so a missing variable fails the test
 * but lets the call go on with an empty string. Knobs are changed by rewriting files under
 * QV_BED_KNOBS, and root commands run inside the server through the bed tool's exec with every
 * part passed through sh_quote. The file also installs and starts the agent, publishes a signed
 * agent update on the bed's site, and counts the process's TCP sockets by reading /proc/net/tcp.
 */
#include "integration/bed/bed.hpp"

#include <arpa/inet.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sodium.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>

#include <fmt/format.h>

#include "ssh/client.hpp"
#include "state/file_helpers.hpp"
#include "support/test_release_key.hpp"

namespace qv::test {

// Wraps the text in single quotes and turns each embedded quote into '\'' (close, escaped quote,
// reopen), so the shell takes the text literally; for example it's becomes 'it'\''s'.
std::string sh_quote(std::string_view s) {
  std::string out = "'";
  for (char c : s) {
    if (c == '\'') out += "'\\''";
    else out += c;
  }
  return out + "'";
}

// Returns "" after a non-fatal EXPECT failure, so the caller keeps running and the test is only
// marked failed.
std::string Bed::var(const char* name) {
  const char* v = std::getenv(name);
  EXPECT_NE(v, nullptr) << name << " is not set: run under tests/bed/bed run";
  return v ? v : "";
}

// std::stoi throws on an empty or non-numeric value, so a missing port variable ends the test with
// an exception rather than port 0.
std::uint16_t Bed::port(const char* name) { return static_cast<std::uint16_t>(std::stoi(var(name))); }

// Takes the 64 characters after the key, the length of the hex SHA-256 that start_standin_agent
// writes; the closing quote is not checked.
std::string Bed::agent_token_sha256() {
  const std::string toml = slurp(upper() / "etc/quorvel/agent.toml");
  const std::string key = "token_sha256 = \"";
  auto at = toml.find(key);
  return at == std::string::npos ? "" : toml.substr(at + key.size(), 64);
}

// The file is opened without O_CREAT, so the knob must already exist; O_TRUNC rewrites the same
// inode, which the server sees through its bind mount, and the loop resumes after short writes.
void Bed::knob(std::string_view name, std::string_view content) {
  auto path = std::filesystem::path(var("QV_BED_KNOBS")) / name;
  int fd = ::open(path.c_str(), O_WRONLY | O_TRUNC | O_CLOEXEC);
  ASSERT_GE(fd, 0) << path;
  std::size_t done = 0;
  while (done < content.size()) {
    ssize_t n = ::write(fd, content.data() + done, content.size() - done);
    ASSERT_GT(n, 0);
    done += static_cast<std::size_t>(n);
  }
  ::close(fd);
}

void Bed::os_profile(std::string_view profile) {
  knob("os-release", slurp(std::filesystem::path(var("QV_BED_TOOL")).parent_path() / "os-release" / profile));
}

// Puts every knob back to its default: an Ubuntu 24.04 os-release, fixed meminfo figures, empty
// shim overrides, NTP synced, an empty agent.json and the online hosts file.
void Bed::reset_knobs() {
  os_profile("ubuntu-24.04");
  knob("meminfo", "MemTotal:        8388608 kB\nMemFree:         6291456 kB\nMemAvailable:    7340032 kB\n");
  knob("arch", "");
  knob("board-model", "");
  knob("sha256sum", "");
  knob("ntp", "yes\n");
  knob("agent.json", "{}\n");
  set_online(true);
}

void Bed::set_online(bool online) {
  knob("hosts", "127.0.0.1\tlocalhost\n127.0.1.1\t" + var("QV_BED_NAME") + "\n" + (online ? "127.0.0.1" : "127.0.0.2") +
                    "\tppa.launchpadcontent.net archive.ubuntu.com security.ubuntu.com\n");
}

// std::system gives a wait status; it becomes the command's exit code when the shell exited
// normally, and -1 otherwise (for example when it was killed by a signal).
int Bed::exec(const std::string& shell_text) {
  std::string cmd =
      sh_quote(var("QV_BED_TOOL")) + " exec " + sh_quote(var("QV_BED_NAME")) + " -- sh -c " + sh_quote(shell_text);
  int status = std::system(cmd.c_str());
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// The log holds one NUL-terminated record per command, so "a\0b\0" gives {"a","b"}; any text after
// the last NUL is dropped.
std::vector<std::string> Bed::commands(const std::string& user) {
  std::string log = slurp(std::filesystem::path(var("QV_BED_COMMAND_LOGS")) / user);
  std::vector<std::string> out;
  std::size_t start = 0;
  for (std::size_t nul; (nul = log.find('\0', start)) != std::string::npos; start = nul + 1)
    out.push_back(log.substr(start, nul - start));
  return out;
}

void Bed::clear_commands(const std::string& user) {
  // Constructing the temporary stream with trunc creates or empties the file, and it is closed at
  // once.
  std::ofstream(std::filesystem::path(var("QV_BED_COMMAND_LOGS")) / user, std::ios::trunc);
}

// A first connection only reads the host key the server shows; the second connection authenticates
// as root by password and pins that fingerprint.
std::shared_ptr<SshSession> Bed::root_session() {
  SshClientSettings settings;
  SshTarget target{var("QV_BED_HOST"), port(), "root"};
  auto opened = open_connection(settings, target, std::nullopt);
  EXPECT_TRUE(opened.has_value());
  if (!opened) return nullptr;
  auto key = take_presented_host_key(*opened->slot);
  auto s = connect_and_authenticate(settings, target, key->fingerprint,
                                    PasswordAuth{SecretString(var("QV_BED_ROOT_PASSWORD"))});
  EXPECT_TRUE(s.has_value()) << s.error().debug();
  return s ? *s : nullptr;
}

// The password is stored as a crypto_pwhash_str PHC string using the interactive limits, and the
// token only as hex SHA-256. The hex buffer holds two characters per digest byte plus the NUL.
void Bed::start_standin_agent(const std::string& token, const std::string& password) {
  char password_phc[crypto_pwhash_STRBYTES];
  ASSERT_EQ(crypto_pwhash_str(password_phc, password.data(), password.size(), crypto_pwhash_OPSLIMIT_INTERACTIVE,
                              crypto_pwhash_MEMLIMIT_INTERACTIVE),
            0);
  unsigned char d[crypto_hash_sha256_BYTES];
  crypto_hash_sha256(d, reinterpret_cast<const unsigned char*>(token.data()), token.size());
  char hex[2 * sizeof d + 1];
  sodium_bin2hex(hex, sizeof hex, d, sizeof d);
  // Listen port 7447 here is the port the agent client test forwards to.
  std::string toml = "# test configuration\n\n[listen]\nport = 7447\n\n[auth]\ntoken_sha256 = \"" + std::string(hex) +
                     "\"\npassword_argon2 = \"" + std::string(password_phc) +
                     "\"\n\n[server]\nssh_port = 22\nlogin_user = \"root\"\n\n[appearance]\nstyle = \"graphite\"\n"
                     "brand = \"toffee\"\ntheme = \"system\"\nmotion = \"system\"\nlanguage = \"ru\"\n";
  std::string agent_unit =
      "[Service]\nType=simple\nUser=quorvel\nGroup=quorvel\nEnvironment=QUORVEL_CONFIG=/etc/quorvel/agent.toml\n"
      "ExecStart=/opt/quorvel/quorvel-agent\nRestart=always\nRestartSec=3\n[Install]\nWantedBy=multi-user.target\n";
  std::string helper_unit =
      "[Service]\nType=simple\nEnvironment=QUORVEL_CONFIG=/etc/quorvel/agent.toml\n"
      "ExecStart=/opt/quorvel/quorvel-agent --helper\nRestart=always\nRestartSec=3\nRuntimeDirectory=quorvel\n"
      "RuntimeDirectoryMode=0750\n[Install]\nWantedBy=multi-user.target\n";
  // set -e makes any failing step give a nonzero status. The user is created only when it is
  // absent, and printf %s writes each text verbatim instead of reading it as a format. The helper
  // unit restarts before the agent.
  int rc = exec(
      "set -e; id quorvel >/dev/null 2>&1 || useradd --system --home-dir /var/lib/quorvel --no-create-home --shell "
      "/usr/sbin/nologin quorvel; "
      "install -d -o quorvel -g quorvel -m 0750 /var/lib/quorvel /etc/quorvel; install -d -m 0755 /opt/quorvel; "
      "install -m 0755 " +
      sh_quote(var("QV_BED_SERVER_STANDIN_AGENT")) +
      " /opt/quorvel/quorvel-agent; "
      "printf %s " +
      sh_quote(toml) +
      " > /etc/quorvel/agent.toml; chown quorvel:quorvel /etc/quorvel/agent.toml; "
      "chmod 0640 /etc/quorvel/agent.toml; "
      "printf %s " +
      sh_quote(agent_unit) +
      " > /etc/systemd/system/quorvel-agent.service; "
      "printf %s " +
      sh_quote(helper_unit) +
      " > /etc/systemd/system/quorvel-helper.service; "
      "systemctl daemon-reload; systemctl enable quorvel-helper quorvel-agent 2>/dev/null; "
      "systemctl restart quorvel-helper; systemctl restart quorvel-agent");
  ASSERT_EQ(rc, 0);
}

// The version is written by replacing the whole line VERSION = "0.0.0", matched with its
// surrounding newlines so only that exact line changes.
std::string Bed::publish_agent(const std::string& version) {
  const std::filesystem::path root = var("QV_BED_SITE_ROOT");
  std::string agent = slurp(var("QV_BED_STANDIN_AGENT"));
  const std::string line = "\nVERSION = \"0.0.0\"\n";
  auto at = agent.find(line);
  EXPECT_NE(at, std::string::npos);
  if (at != std::string::npos) agent.replace(at, line.size(), "\nVERSION = \"" + version + "\"\n");
  std::ofstream(root / "bin/quorvel-agent", std::ios::binary | std::ios::trunc) << agent;
  const std::string url = var("QV_TEST_UPDATE_SITE") + "/bin/quorvel-agent", sum = sha256_hex(agent);
  // Doubled braces are literal braces in fmt. Both architectures get the same URL and digest, and
  // the signature file is made over exactly these manifest bytes.
  const std::string manifest = fmt::format(
      R"({{"version":"{0}","binaries":{{"x86_64":{{"url":"{1}","sha256":"{2}"}},"aarch64":{{"url":"{1}","sha256":"{2}"}}}}}})",
      version, url, sum);
  std::ofstream(root / "updates/agent.json", std::ios::binary | std::ios::trunc) << manifest;
  std::ofstream(root / "updates/agent.json.sig", std::ios::binary | std::ios::trunc) << sign_base64(manifest);
  return agent;
}

namespace {

// Rows of /proc/net/tcp as (local address:port, remote address:port, state), in its hex form.
std::vector<std::array<std::string, 3>> tcp_rows() {
  // The first getline skips the header row; each later row starts with its slot number, then the
  // local address, remote address and state.
  std::vector<std::array<std::string, 3>> rows;
  std::istringstream in(slurp("/proc/net/tcp"));
  std::string line;
  std::getline(in, line);
  while (std::getline(in, line)) {
    std::istringstream f(line);
    std::string slot, local, remote, state;
    f >> slot >> local >> remote >> state;
    rows.push_back({local, remote, state});
  }
  return rows;
}

std::string hex_endpoint(const char* dotted, std::uint16_t port) {
  in_addr a{};
  ::inet_pton(AF_INET, dotted, &a);
  char out[16];
  std::snprintf(out, sizeof out, "%08X:%04X", a.s_addr, port);
  return out;
}

}  // namespace

int Bed::ssh_connections() {
  const std::string server = hex_endpoint(var("QV_BED_HOST").c_str(), port());
  int n = 0;
  for (const auto& r : tcp_rows())
    if (r[1] == server && r[2] == "01") ++n;  // ESTABLISHED
  return n;
}

std::vector<std::uint16_t> Bed::loopback_listeners() {
  // The first 8 hex characters are the address. State 0A is LISTEN, and the port is the hex after
  // the colon at index 8.
  const std::string loopback = hex_endpoint("127.0.0.1", 0).substr(0, 8);
  std::vector<std::uint16_t> out;
  for (const auto& r : tcp_rows())
    if (r[2] == "0A" && r[0].starts_with(loopback))
      out.push_back(static_cast<std::uint16_t>(std::stoul(r[0].substr(9), nullptr, 16)));
  return out;
}

}  // namespace qv::test
