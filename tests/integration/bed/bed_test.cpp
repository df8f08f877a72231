// The server bed itself: what later tests rely on it to be, seen through the
// program's own SSH layer.
#include <gtest/gtest.h>

#include <thread>

#include "integration/bed/bed.hpp"
#include "ssh/client.hpp"
#include "ssh/tunnel.hpp"

namespace qv::test {
namespace {

using namespace std::chrono_literals;

// One default settings object, shared by every connection in this file.
SshClientSettings settings;

// Opens a connection only to read the host key the server shows; returns "" when connecting fails
// or no key is shown.
std::string presented_fingerprint(std::uint16_t port) {
  auto opened = open_connection(settings, SshTarget{Bed::var("QV_BED_HOST"), port, "root"}, std::nullopt);
  EXPECT_TRUE(opened.has_value());
  if (!opened) return "";
  auto key = take_presented_host_key(*opened->slot);
  return key ? key->fingerprint : "";
}

// Port 0 means the bed's default port. The fingerprint is read by a separate connection just
// before logging in and then pinned.
std::expected<std::shared_ptr<SshSession>, SshError> login(const std::string& user, SshAuthChoice auth,
                                                           std::uint16_t port = 0) {
  if (port == 0) port = Bed::port();
  return connect_and_authenticate(settings, SshTarget{Bed::var("QV_BED_HOST"), port, user}, presented_fingerprint(port),
                                  std::move(auth));
}

PasswordAuth password(const char* var) { return PasswordAuth{SecretString(Bed::var(var))}; }
KeyAuth key(const char* var) {
  auto k = read_private_key_file(Bed::var(var), std::nullopt);
  EXPECT_TRUE(k.has_value());
  return KeyAuth{*k};
}

// Allows 60 s per command. On failure it returns an empty CommandOutput, so the test records the
// error and keeps checking.
CommandOutput run(SshSession& s, std::string_view command, const std::optional<std::string>& input = std::nullopt) {
  auto out = run_command(60s, s, command, input);
  EXPECT_TRUE(out.has_value()) << command;
  return out ? *out : CommandOutput{};
}

TEST(Bed, AccountsAndSudo) {
  auto root = login("root", password("QV_BED_ROOT_PASSWORD"));
  ASSERT_TRUE(root.has_value()) << root.error().debug();
  EXPECT_EQ(run(**root, "id -u").stdout_text, "0\n");
  ASSERT_TRUE(login("root", key("QV_BED_ROOT_KEY")).has_value());

  auto admin = login(Bed::var("QV_BED_SUDO_PASSWORD_USER"), password("QV_BED_SUDO_PASSWORD_USER_PASSWORD"));
  ASSERT_TRUE(admin.has_value());
  // sudo -S reads the password from stdin and -p '' hides the prompt; with empty input sudo must
  // fail and mention a password.
  auto no_password = run(**admin, "sudo -S -p '' -- sh -c 'id -u'", "");
  EXPECT_NE(no_password.exit_status, 0u);
  EXPECT_NE(no_password.stderr_text.find("password"), std::string::npos) << no_password.stderr_text;
  auto with_password =
      run(**admin, "sudo -S -p '' -- sh -c 'id -u'", Bed::var("QV_BED_SUDO_PASSWORD_USER_PASSWORD") + "\n");
  EXPECT_EQ(with_password.stdout_text, "0\n") << with_password.stderr_text;

  auto deploy = login(Bed::var("QV_BED_SUDO_NOPASS_USER"), key("QV_BED_SUDO_NOPASS_USER_KEY"));
  ASSERT_TRUE(deploy.has_value());
  // The no-password sudo user gets root even with empty stdin.
  EXPECT_EQ(run(**deploy, "sudo -S -p '' -- sh -c 'id -u'", "").stdout_text, "0\n");
  // The shims lead sudo's PATH too.
  EXPECT_EQ(run(**deploy, "sudo -n sh -c 'command -v systemctl'").stdout_text, "/usr/local/sbin/systemctl\n");

  auto plain = login(Bed::var("QV_BED_NO_SUDO_USER"), password("QV_BED_NO_SUDO_USER_PASSWORD"));
  ASSERT_TRUE(plain.has_value());
  // -n never prompts, so a user without sudo rights fails at once instead of waiting for input.
  EXPECT_NE(run(**plain, "sudo -n true").exit_status, 0u);

  auto quote = login(Bed::var("QV_BED_QUOTE_USER"), password("QV_BED_QUOTE_USER_PASSWORD"));
  ASSERT_TRUE(quote.has_value());
  EXPECT_EQ(run(**quote, "pwd").stdout_text, Bed::var("QV_BED_QUOTE_USER_HOME") + "\n");
}

// Command texts reach the log as given; what the server writes shows in the upper
// directory, as root's files and as the account's.
TEST(Bed, CommandLogAndUpperDirectory) {
  std::string user = Bed::var("QV_BED_SUDO_NOPASS_USER");
  auto deploy = login(user, key("QV_BED_SUDO_NOPASS_USER_KEY"));
  ASSERT_TRUE(deploy.has_value());
  Bed::clear_commands(user);
  // The command mixes an escaped quote, $HOME and a trailing newline. The log must hold this exact
  // text, and its writes must show up in the upper directory.
  std::string command = "printf '%s\\n' 'it'\\''s' \"$HOME\" > ~/note && sudo -n sh -c 'echo root > /etc/bed-note'\n";
  EXPECT_EQ(run(**deploy, command).exit_status, 0u);
  EXPECT_EQ(Bed::commands(user), std::vector<std::string>{command});
  EXPECT_EQ(slurp(Bed::upper() / "home" / user / "note"), "it's\n/home/" + user + "\n");
  EXPECT_EQ(slurp(Bed::upper() / "etc/bed-note"), "root\n");
  // The root write lands only in the server's upper directory, never in this machine's /etc.
  EXPECT_FALSE(std::filesystem::exists("/etc/bed-note"));
}

TEST(Bed, UnitsAndJournal) {
  auto root = login("root", password("QV_BED_ROOT_PASSWORD"));
  ASSERT_TRUE(root.has_value());
  std::string unit =
      "[Service]\nUser=nobody\nEnvironment=GREETING=hello\nExecStart=/bin/sh -c 'echo \"$GREETING from $(id -un)\"; "
      "exec sleep 60'\n"
      "Restart=always\nRestartSec=1\n[Install]\nWantedBy=multi-user.target\n";
  auto write = run(**root, "cat > /etc/systemd/system/bed-probe.service", unit);
  EXPECT_EQ(write.exit_status, 0u);
  // reset-failed is followed by ; with its errors hidden, so it cannot stop the chain; the &&
  // steps print active only when enable and restart both succeed.
  auto started = run(**root,
                     "systemctl daemon-reload && systemctl reset-failed bed-probe nothing 2>/dev/null; "
                     "systemctl enable bed-probe && systemctl restart bed-probe && systemctl is-active bed-probe");
  EXPECT_EQ(started.stdout_text, "active\n") << started.stderr_text;
  EXPECT_TRUE(
      std::filesystem::is_symlink(Bed::upper() / "etc/systemd/system/multi-user.target.wants/bed-probe.service"));
  std::string journal;
  // The unit's echo can reach the journal after start returns, so the journal is polled up to 50
  // times at 100 ms.
  for (int i = 0; i < 50 && journal.empty(); ++i) {
    std::this_thread::sleep_for(100ms);
    journal = run(**root, "journalctl -u bed-probe -n 5 --no-pager").stdout_text;
  }
  EXPECT_EQ(journal, "hello from nobody\n");
  EXPECT_EQ(run(**root, "ps -p 1 -o comm=").stdout_text, "systemd\n");
  auto missing = run(**root, "systemctl restart no-such-unit");
  EXPECT_NE(missing.exit_status, 0u);
  EXPECT_EQ(run(**root, "systemctl stop bed-probe; systemctl is-active bed-probe").stdout_text, "inactive\n");
}

TEST(Bed, ShimKnobs) {
  auto root = login("root", password("QV_BED_ROOT_PASSWORD"));
  ASSERT_TRUE(root.has_value());
  std::string sum = "printf abc > /tmp/k && sha256sum /tmp/k";
  // With the sha256sum knob empty the real digest is printed; the knob value wrong forces 64
  // zeros.
  EXPECT_EQ(run(**root, sum).stdout_text, "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad  /tmp/k\n");
  Bed::knob("sha256sum", "wrong\n");
  EXPECT_EQ(run(**root, sum).stdout_text, std::string(64, '0') + "  /tmp/k\n");
  Bed::knob("sha256sum", "");
  // ntp fail makes timedatectl exit nonzero with no output, while no makes it print no.
  Bed::knob("ntp", "fail\n");
  auto ntp = run(**root, "timedatectl show -p NTPSynchronized --value");
  EXPECT_NE(ntp.exit_status, 0u);
  EXPECT_EQ(ntp.stdout_text, "");
  Bed::knob("ntp", "no\n");
  EXPECT_EQ(run(**root, "timedatectl show -p NTPSynchronized --value").stdout_text, "no\n");
  Bed::knob("arch", "aarch64\n");
  EXPECT_EQ(run(**root, "uname -m; uname -s").stdout_text, "aarch64\nLinux\n");
  // Knob files outlive the test, so they are set back to their defaults.
  Bed::reset_knobs();
}

TEST(Bed, SshdProfiles) {
  // On the profile without public-key login, a key login must fail as AuthFailed.
  auto no_pubkey = login(Bed::var("QV_BED_SUDO_NOPASS_USER"), key("QV_BED_SUDO_NOPASS_USER_KEY"),
                         Bed::port("QV_BED_PORT_NO_PUBKEY"));
  ASSERT_FALSE(no_pubkey.has_value());
  EXPECT_EQ(no_pubkey.error().kind, SshError::Kind::AuthFailed);

  auto no_sftp = login("root", password("QV_BED_ROOT_PASSWORD"), Bed::port("QV_BED_PORT_NO_SFTP"));
  ASSERT_TRUE(no_sftp.has_value());
  // Opening the sftp subsystem is refused on the no-sftp port and accepted on the default one.
  auto refused = (*no_sftp)->open_subsystem("sftp", std::chrono::steady_clock::now() + 20s);
  EXPECT_FALSE(refused.has_value());
  auto with_sftp = login("root", password("QV_BED_ROOT_PASSWORD"));
  ASSERT_TRUE(with_sftp.has_value());
  EXPECT_TRUE((*with_sftp)->open_subsystem("sftp", std::chrono::steady_clock::now() + 20s).has_value());

  // The bed's listener on the server's own 127.0.0.1:443 is the forward's far end.
  auto no_forwarding = login("root", password("QV_BED_ROOT_PASSWORD"), Bed::port("QV_BED_PORT_NO_FORWARDING"));
  ASSERT_TRUE(no_forwarding.has_value());
  EXPECT_FALSE((*no_forwarding)
                   ->open_direct_tcpip("127.0.0.1", 443, "127.0.0.1", 1, std::chrono::steady_clock::now() + 20s)
                   .has_value());
  EXPECT_TRUE((*with_sftp)
                  ->open_direct_tcpip("127.0.0.1", 443, "127.0.0.1", 1, std::chrono::steady_clock::now() + 20s)
                  .has_value());
}

TEST(Bed, RekeyPresentsANewHostKeyOnTheSamePort) {
  std::string before = presented_fingerprint(Bed::port());
  ASSERT_FALSE(before.empty());
  // The bed tool's rekey must exit 0 and leave the port the same, while the fingerprint shown
  // there changes.
  ASSERT_EQ(std::system((sh_quote(Bed::var("QV_BED_TOOL")) + " rekey " + sh_quote(Bed::var("QV_BED_NAME"))).c_str()),
            0);
  std::string after = presented_fingerprint(Bed::port());
  EXPECT_FALSE(after.empty());
  EXPECT_NE(after, before);
}

}  // namespace
}  // namespace qv::test
