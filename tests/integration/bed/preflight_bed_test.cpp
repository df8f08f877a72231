// ssh_run_preflight as the main page calls it, against the simulated Ubuntu server:
// the whole report per server profile, the remote command texts, the one-by-one
// fallback and a session that died.
#include <gtest/gtest.h>

#include <map>

#include "integration/bed/bed.hpp"
#include "integration/ssh/ssh_env.hpp"
#include "json/writer.hpp"
#include "preflight/preflight.hpp"
#include "ssh/ssh_state.hpp"

namespace qv::test {
namespace {

// Builds one expected check entry; `params` defaults to an empty object, so a check without
// parameters still carries an empty `params` member and compares equal only to an answer that has
// one too.
Json check(std::string id, std::string status, std::string key, Json params = Json::object()) {
  return Json{{"id", std::move(id)},
              {"status", std::move(status)},
              {"messageKey", std::move(key)},
              {"params", std::move(params)}};
}

// The supported list is the same text in every OS case, whether the check passes or fails; only
// the reported name changes.
Json os_params(const std::string& name) { return Json{{"name", name}, {"supported", "22.04, 24.04, 26.04"}}; }

// The report of the default bed (Ubuntu 24.04, x86_64, 8 GiB, 50 GiB free, systemd,
// online, synchronised clock, passwordless sudo) with some checks replaced.
std::string report(const std::map<std::string, Json>& changed = {}) {
  // These ten entries are the default server's expected checks in report order; order matters
  // because the whole report is compared as one compact string.
  Json checks = Json::array({
      check("os", "pass", "os.supported", os_params("Ubuntu 24.04.1 LTS")),
      check("arch", "pass", "arch.supported", {{"arch", "x86_64"}}),
      check("privileges", "pass", "privileges.sudoNoPassword"),
      check("disk", "pass", "disk.enough", {{"freeGb", "50.0"}, {"minGb", "2.0"}}),
      check("memory", "pass", "memory.enough", {{"minMb", "512"}, {"totalGb", "8.0"}}),
      check("systemd", "pass", "systemd.present"),
      check("internet", "pass", "internet.online"),
      check("time", "pass", "time.synced"),
      check("storage", "pass", "storage.ok", {{"device", "/dev/sda1"}, {"model", ""}}),
      check("existingAgent", "pass", "existingAgent.absent"),
  });
  // canInstall is derived rather than given: it turns false as soon as any entry, after
  // replacement, has status "fail", and a "warn" leaves it true. For example, the offline case
  // with an unsynchronised clock replaces two entries with warnings, so canInstall stays true.
  bool can_install = true;
  for (auto& c : checks) {
    // A replacement takes the default entry's slot, so the order is kept; ids in `changed` that
    // match no default entry are ignored.
    if (auto it = changed.find(c["id"].get<std::string>()); it != changed.end()) c = it->second;
    if (c["status"] == "fail") can_install = false;
  }
  // The expected report is rendered the same way as the answer in preflight(), so any difference
  // in a member, value or order fails the comparison.
  return json::to_compact(Json{{"checks", checks}, {"canInstall", can_install}});
}

// The suite shares one App and one trusted target; each test opens its own sessions through
// ssh_connect.
class PreflightBed : public ::testing::Test {
 protected:
  // Probing and then trusting the host key once lets every later ssh_connect in the suite pass
  // host-key checking. A failed assertion here stops the suite's set-up.
  static void SetUpTestSuite() {
    app_ = new App();
    // The default target logs in as the passwordless-sudo account; connect() copies it and swaps
    // only the user.
    target_ = SshTarget{Bed::var("QV_BED_HOST"), Bed::port(), Bed::var("QV_BED_SUDO_NOPASS_USER")};
    auto probe = app_->call("ssh_probe_host", Json{{"target", target_json(*target_)}});
    ASSERT_TRUE(probe.has_value()) << probe.error().dump();
    ASSERT_TRUE(app_->call("ssh_trust_host", Json{{"target", target_json(*target_)}, {"hostKey", (*probe)["hostKey"]}})
                    .has_value());
  }
  static void TearDownTestSuite() {
    delete app_;
    app_ = nullptr;
  }
  // Knobs are reset before and after each test, so a server profile set by one test never reaches
  // the next.
  void SetUp() override { Bed::reset_knobs(); }
  void TearDown() override { Bed::reset_knobs(); }

  static std::string connect(const std::string& user, const Json& auth) {
    SshTarget t = *target_;
    t.user = user;
    auto id = app_->call("ssh_connect", Json{{"target", target_json(t)}, {"auth", auth}});
    // On failure this returns an empty id, so the following preflight call yields an "error ..."
    // string that the comparison prints, instead of the test crashing.
    EXPECT_TRUE(id.has_value()) << (id ? "" : id.error().dump());
    return id ? id->get<std::string>() : "";
  }
  static Json password(const char* var) { return Json{{"method", "password"}, {"password", Bed::var(var)}}; }
  static std::string connect_deploy() {
    return connect(Bed::var("QV_BED_SUDO_NOPASS_USER"),
                   Json{{"method", "key"}, {"path", Bed::var("QV_BED_SUDO_NOPASS_USER_KEY")}});
  }
  // An error answer becomes "error " plus its dump, so an EXPECT_EQ against a report shows the
  // error text. The window defaults to "main", the page RefusedCalls shows is allowed to call this
  // command.
  static std::string preflight(const std::string& session, const std::string& window = "main") {
    auto answer = app_->call("ssh_run_preflight", Json{{"sessionId", session}}, window);
    if (!answer) return "error " + answer.error().dump();
    return json::to_compact(*answer);
  }

  // Created in SetUpTestSuite and deleted in TearDownTestSuite; target_ stays empty until set-up
  // has run.
  static inline App* app_ = nullptr;
  static inline std::optional<SshTarget> target_;
};

// One session, the server changed between runs through its knobs.
TEST_F(PreflightBed, ReportPerServerProfile) {
  // One session serves every case: the checks run again over the same connection after each change
  // to the server's knobs.
  std::string session = connect_deploy();
  struct Case {
    const char* what;
    std::function<void()> setup;
    std::map<std::string, Json> changed;
  };
  // The memory cases sit at the edges: 524287 kB is one KiB under 512 MiB (524288 kB), so it fails
  // although its totalGb rounds to 0.5; 943718 kB is 0.9 GiB, above the minimum, and only warns.
  // The board-model cases show the trailing NUL or newline stripped and the text reported verbatim
  // in params.
  const Case cases[] = {
      {"Ubuntu 24.04 x86_64", [] {}, {}},
      {"Ubuntu 22.04",
       [] { Bed::os_profile("ubuntu-22.04"); },
       {{"os", check("os", "pass", "os.supported", os_params("Ubuntu 22.04.5 LTS"))}}},
      {"Ubuntu 26.04",
       [] { Bed::os_profile("ubuntu-26.04"); },
       {{"os", check("os", "pass", "os.supported", os_params("Ubuntu 26.04 LTS"))}}},
      {"Ubuntu 20.04",
       [] { Bed::os_profile("ubuntu-20.04"); },
       {{"os", check("os", "fail", "os.unsupportedVersion", os_params("Ubuntu 20.04.6 LTS"))}}},
      {"Debian 12",
       [] { Bed::os_profile("debian-12"); },
       {{"os", check("os", "fail", "os.notUbuntu", os_params("Debian GNU/Linux 12 (bookworm)"))}}},
      {"armv7l",
       [] { Bed::knob("arch", "armv7l\n"); },
       {{"arch", check("arch", "fail", "arch.unsupported", {{"arch", "armv7l"}})}}},
      {"aarch64",
       [] { Bed::knob("arch", "aarch64\n"); },
       {{"arch", check("arch", "pass", "arch.supported", {{"arch", "aarch64"}})}}},
      {"offline, clock not synchronised",
       [] {
         // Losing the network and the clock sync give warnings, not failures, so this case still
         // allows installation.
         Bed::set_online(false);
         Bed::knob("ntp", "no\n");
       },
       {{"internet", check("internet", "warn", "internet.offline")},
        {"time", check("time", "warn", "time.notSynced")}}},
      {"timedatectl failing", [] { Bed::knob("ntp", "fail\n"); }, {{"time", check("time", "warn", "time.unknown")}}},
      {"memory 524287 KiB",
       [] { Bed::knob("meminfo", "MemTotal:         524287 kB\n"); },
       {{"memory", check("memory", "fail", "memory.tooLow", {{"minMb", "512"}, {"totalGb", "0.5"}})}}},
      {"memory 0.9 GiB",
       [] { Bed::knob("meminfo", "MemTotal:         943718 kB\n"); },
       {{"memory", check("memory", "warn", "memory.low", {{"minMb", "512"}, {"totalGb", "0.9"}})}}},
      {"Raspberry Pi from a USB disk",
       [] { Bed::knob("board-model", std::string("Raspberry Pi 4 Model B Rev 1.4") + '\0'); },
       {{"storage", check("storage", "pass", "storage.raspberryPi",
                          {{"device", "/dev/sda1"}, {"model", "Raspberry Pi 4 Model B Rev 1.4"}})}}},
      {"a board model that is markup",
       [] { Bed::knob("board-model", "<img src=x onerror=alert(1)>\n"); },
       {{"storage", check("storage", "pass", "storage.ok",
                          {{"device", "/dev/sda1"}, {"model", "<img src=x onerror=alert(1)>"}})}}},
  };
  for (const auto& c : cases) {
    // Every case starts from the default server, so a knob set by the previous case does not carry
    // over.
    Bed::reset_knobs();
    // The default report expects x86_64, so the architecture is pinned before the case's own
    // setup, which may replace it.
    Bed::knob("arch", "x86_64\n");
    c.setup();
    // c.what names the failing case in the output.
    EXPECT_EQ(preflight(session), report(c.changed)) << c.what;
  }
}

// What the server holds and which account logs in, changed inside the server.
TEST_F(PreflightBed, ReportPerAccountAndServerState) {
  // Pinned because every expected report here assumes x86_64.
  Bed::knob("arch", "x86_64\n");
  auto privileges = [](const char* key, const char* status = "pass") {
    return std::map<std::string, Json>{{"privileges", check("privileges", status, key)}};
  };
  // Each account logs in with its own session; only the privileges entry differs from the default
  // report.
  EXPECT_EQ(preflight(connect("root", password("QV_BED_ROOT_PASSWORD"))), report(privileges("privileges.root")));
  EXPECT_EQ(preflight(connect(Bed::var("QV_BED_SUDO_PASSWORD_USER"), password("QV_BED_SUDO_PASSWORD_USER_PASSWORD"))),
            report(privileges("privileges.sudoPassword")));
  // While /usr/bin/sudo exists, this account without sudo rights reports privileges.sudoPassword,
  // the same as the sudo-with-password account; only removing the binary turns the report into
  // privileges.none with a failure.
  std::string plain = connect(Bed::var("QV_BED_NO_SUDO_USER"), password("QV_BED_NO_SUDO_USER_PASSWORD"));
  EXPECT_EQ(preflight(plain), report(privileges("privileges.sudoPassword")));
  // sudo is moved aside and then restored at once, before any later login depends on it.
  ASSERT_EQ(Bed::exec("mv /usr/bin/sudo /usr/bin/sudo.away"), 0);
  EXPECT_EQ(preflight(plain), report(privileges("privileges.none", "fail")));
  ASSERT_EQ(Bed::exec("mv /usr/bin/sudo.away /usr/bin/sudo"), 0);

  std::string deploy = connect_deploy();
  // A leftover install directory alone gives existingAgent.unfinished; the agent binary in place
  // gives existingAgent.present. Both are warnings, so canInstall stays true.
  ASSERT_EQ(Bed::exec("mkdir -p /var/lib/quorvel/install"), 0);
  EXPECT_EQ(preflight(deploy), report({{"existingAgent", check("existingAgent", "warn", "existingAgent.unfinished")}}));
  ASSERT_EQ(Bed::exec("mkdir -p /opt/quorvel && touch /opt/quorvel/quorvel-agent"), 0);
  EXPECT_EQ(preflight(deploy), report({{"existingAgent", check("existingAgent", "warn", "existingAgent.present")}}));
  // Removing both trees brings the server back to existingAgent.absent for the tests that follow.
  ASSERT_EQ(Bed::exec("rm -rf /opt/quorvel /var/lib/quorvel"), 0);

  // The server's free disk is the free space of its upper layer.
  std::string fs = Bed::var("QV_BED_DIR") + "/fs";
  // Shrinking the server's upper layer to 1G makes the disk check see 1.0 GiB free, below the 2.0
  // minimum, so the check fails.
  ASSERT_EQ(std::system(("mount -o remount,size=1G " + sh_quote(fs)).c_str()), 0);
  // The answer is kept and compared only after the size is restored, so a mismatch cannot leave
  // the server at 1G.
  std::string low = preflight(deploy);
  ASSERT_EQ(std::system(("mount -o remount,size=50G " + sh_quote(fs)).c_str()), 0);
  EXPECT_EQ(low, report({{"disk", check("disk", "fail", "disk.low", {{"freeGb", "1.0"}, {"minGb", "2.0"}})}}));
}

// The exact text the server is given: one combined script; and when its output
// does not cut into ten sections, each check alone.
TEST_F(PreflightBed, RemoteCommandsCombinedThenOneByOne) {
  Bed::knob("arch", "x86_64\n");
  std::string session = connect_deploy();
  std::string user = Bed::var("QV_BED_SUDO_NOPASS_USER");
  // Only the commands of the run below remain recorded for this account.
  Bed::clear_commands(user);
  EXPECT_EQ(preflight(session), report());
  auto checks = preflight_checks();
  // A normal run gives the server exactly one command: the combined script built from every check.
  EXPECT_EQ(Bed::commands(user), std::vector<std::string>{combined_preflight_script(checks)});

  // An os-release past the 1 MiB that a run keeps cuts the combined output short.
  std::string os_release =
      slurp(std::filesystem::path(Bed::var("QV_BED_TOOL")).parent_path() / "os-release" / "ubuntu-24.04");
  // The padding adds 1,100,000 bytes, more than the 1,048,576 a run keeps, so the combined output
  // is cut short and no longer splits into ten sections. The expected report is still the default
  // one.
  Bed::knob("os-release", os_release + std::string(1'100'000, '#') + "\n");
  Bed::clear_commands(user);
  EXPECT_EQ(preflight(session), report());
  std::vector<std::string> expected{combined_preflight_script(checks)};
  for (const auto& c : checks) expected.emplace_back(c.command);
  // Expected order: the combined script first, then each check's own command in preflight_checks()
  // order.
  EXPECT_EQ(Bed::commands(user), expected);
}

// Each login's processes on the default sshd, as shell text: sshd's monitor and, below it, the one that
// speaks to the network.
static std::string login_processes() {
  // Expands to the PIDs of the default sshd's children, one per login, followed by each child's
  // own children, as one list for kill.
  return "$(c=$(ps -o pid= --ppid \"$(cat /run/qvbed/state/sshd_default.pid)\"); echo $c; "
         "for p in $c; do ps -o pid= --ppid $p; done)";
}

TEST_F(PreflightBed, DeadSessionAnswersTenFailures) {
  Bed::knob("arch", "x86_64\n");
  std::string session = connect_deploy();
  // A successful run first shows that the session worked before its server side is killed.
  ASSERT_EQ(preflight(session), report());
  // The server side of every login to the default sshd goes away; the registry still holds the session.
  // Both levels go: after login the network child lives on by itself for a while when only its monitor dies.
  ASSERT_EQ(Bed::exec("kill -KILL " + login_processes()), 0);
  // Every check is expected to fail with commandFailed and SSH_PROTOCOL, so report() also sets
  // canInstall to false.
  std::map<std::string, Json> failed;
  for (const auto& c : preflight_checks())
    failed[std::string(c.id)] = check(std::string(c.id), "fail", "commandFailed", {{"code", "SSH_PROTOCOL"}});
  // The answer is still a full report and not an error, because the registry still holds the
  // session id.
  EXPECT_EQ(preflight(session), report(failed));
}

// A server that stops answering: every run ends at its deadline.
TEST_F(PreflightBed, HangingServerEndsAtTheDeadlines) {
  Bed::knob("arch", "x86_64\n");
  std::string id = connect_deploy();
  // Takes the session out of the registry so run_preflight can be called directly with a
  // one-second deadline, without going through the command layer.
  auto entry = app_->states->get<SshState>()->sessions->get(id);
  ASSERT_TRUE(entry.has_value());
  std::shared_ptr<SshSession> session = (*entry)->session;
  std::string children = login_processes();
  // SIGSTOP freezes both levels of login processes, so the server stops answering while the
  // connection stays open.
  ASSERT_EQ(Bed::exec("kill -STOP " + children), 0);
  auto start = std::chrono::steady_clock::now();
  PreflightReport report_ = run_preflight(*session, std::chrono::seconds(1));
  auto took = std::chrono::steady_clock::now() - start;
  // The frozen processes are killed only after the time is measured, so the cleanup does not count
  // toward `took`.
  ASSERT_EQ(Bed::exec("kill -KILL " + children), 0);
  std::map<std::string, Json> failed;
  for (const auto& c : preflight_checks())
    failed[std::string(c.id)] = check(std::string(c.id), "fail", "commandFailed", {{"code", "SSH_TIMEOUT"}});
  // Every check ends with SSH_TIMEOUT instead of hanging.
  EXPECT_EQ(json::to_compact(preflight_report_json(report_)), report(failed));
  // The runs must end at their deadlines; waiting for the stopped server would exceed this bound.
  EXPECT_LT(took, std::chrono::seconds(60));
}

TEST_F(PreflightBed, RefusedCalls) {
  std::string session = connect_deploy();
  Bed::clear_commands(Bed::var("QV_BED_SUDO_NOPASS_USER"));
  // The same command from the "tray-panel" window is refused with COMMAND_NOT_FOR_PAGE.
  auto tray = app_->call("ssh_run_preflight", Json{{"sessionId", session}}, "tray-panel");
  EXPECT_EQ(code_of(tray), "COMMAND_NOT_FOR_PAGE");
  // "ssh-999" is an id the registry does not hold.
  auto unknown = app_->call("ssh_run_preflight", Json{{"sessionId", "ssh-999"}});
  EXPECT_EQ(code_of(unknown), "SSH_SESSION_NOT_FOUND");
  EXPECT_EQ(message_of(unknown), "сессия не найдена или закрыта");
  // Neither refused call reached the server: nothing was recorded for the account.
  EXPECT_TRUE(Bed::commands(Bed::var("QV_BED_SUDO_NOPASS_USER")).empty());
}

}  // namespace
}  // namespace qv::test
