// The installer's texts, checked by running them in a real local shell where they are commands.
#include <gtest/gtest.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include <fmt/format.h>

#include "base/utf8.hpp"
#include "commands/command_errors.hpp"
#include "installer/install_frame.hpp"
#include "installer/remote_shell.hpp"
#include "installer/steps.hpp"
#include "support/process.hpp"

namespace qv {
namespace {

namespace fs = std::filesystem;

std::string slurp(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

fs::path temp_dir(const char* name) {
  fs::path d = fs::temp_directory_path() / fmt::format("qv-installer-{}-{}", name, ::getpid());
  fs::remove_all(d);
  fs::create_directories(d);
  return d;
}

test::ProcessResult sh(const std::string& text, std::map<std::string, std::optional<std::string>> env = {}) {
  return test::run_process({"sh", "-c", text},
                           {.input = {}, .env = std::move(env), .timeout = std::chrono::seconds(30)});
}

TEST(ServerArch, AcceptsTheFourNamesExactlyAfterTrimming) {
  struct Case {
    std::string text;
    std::optional<ServerArch> arch;
    std::string message;
  } cases[] = {
      {"x86_64\n", ServerArch::X86_64, ""},
      {" amd64 ", ServerArch::X86_64, ""},
      {"aarch64", ServerArch::Aarch64, ""},
      {"arm64\r\n", ServerArch::Aarch64, ""},
      {"armv7l\n", std::nullopt, "архитектура сервера не поддерживается: armv7l"},
      {"X86_64", std::nullopt, "архитектура сервера не поддерживается: X86_64"},
      {"", std::nullopt, "архитектура сервера не поддерживается: "},
      {"\u00a0x86_64\u2003", ServerArch::X86_64, ""},
  };
  for (const auto& c : cases) {
    auto r = parse_server_arch(c.text);
    if (c.arch) {
      ASSERT_TRUE(r.has_value()) << c.text;
      EXPECT_EQ(*r, *c.arch) << c.text;
    } else {
      ASSERT_FALSE(r.has_value()) << c.text;
      auto e = to_command_error(r.error());
      EXPECT_EQ(e.code, "INSTALL_UNSUPPORTED_ARCH");
      EXPECT_EQ(e.message, c.message);
    }
  }
}

TEST(InstallEvents, AreCompactWithKindFirst) {
  CommandError failed = to_command_error(InstallError{InstallError::Kind::HealthCheckFailed, {}, {}});
  EXPECT_EQ(step_started_event("upload").dump(), R"({"kind":"stepStarted","stepId":"upload"})");
  EXPECT_EQ(step_finished_event("config").dump(), R"({"kind":"stepFinished","stepId":"config"})");
  EXPECT_EQ(
      step_failed_event("health", failed).dump(),
      R"({"kind":"stepFailed","stepId":"health","code":"INSTALL_HEALTH_CHECK_FAILED","message":"агент не ответил после запуска"})");
  EXPECT_EQ(log_event("a \"b\"\n").dump(), R"({"kind":"log","line":"a \"b\"\n"})");
  EXPECT_EQ(completed_event().dump(), R"({"kind":"completed"})");
}

TEST(ShellQuote, ArrivesAsTheSameTextInARealShell) {
  for (std::string text : {"", "echo 'a'", "'", "''x''", "$(id) `id` $HOME \\ \"q\"", "line\nnext", "ё и 'ъ'"}) {
    auto r = sh("printf %s " + shell_quote(text));
    EXPECT_EQ(r.exit_code, 0);
    EXPECT_EQ(r.out, text);
  }
  EXPECT_EQ(shell_quote("echo 'a'"), "'echo '\\''a'\\'''");
}

TEST(LastCodePoints, CutsByCharactersNeverInsideOne) {
  std::string ascii(1000, 'a');
  ascii.back() = 'z';
  EXPECT_EQ(last_code_points(ascii, 400), std::string(399, 'a') + "z");
  std::string cyr;
  for (int i = 0; i < 1000; ++i) cyr += "ж";
  auto tail = last_code_points(cyr, 400);
  EXPECT_EQ(tail.size(), 800u);
  EXPECT_TRUE(is_valid_utf8(tail));
  EXPECT_EQ(last_code_points("short", 400), "short");
  EXPECT_EQ(last_code_points("", 400), "");
}

TEST(RemoteWriteFile, WritesTheBytesWithOwnerAndModeAndLeavesNoTemporary) {
  fs::path dir = temp_dir("write");
  std::string owner = ::getpwuid(::geteuid())->pw_name;
  std::string binary("a'b\"c\n\0\xff$(x)", 13);
  struct Case {
    std::string name, content, mode;
    unsigned perms;
  } cases[] = {{"empty", "", "0640", 0640},
               {"it's binary", binary, "0600", 0600},
               {"big", std::string(60000, 'q'), "0644", 0644}};
  for (const auto& c : cases) {
    fs::path target = dir / c.name;
    auto r = sh(remote_write_file(target.string(), c.content, owner, c.mode), {{"TMPDIR", dir.string()}});
    ASSERT_EQ(r.exit_code, 0) << r.err;
    EXPECT_EQ(slurp(target), c.content) << c.name;
    struct stat st {};
    ASSERT_EQ(::stat(target.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, c.perms) << c.name;
  }
  EXPECT_EQ(std::distance(fs::directory_iterator(dir), fs::directory_iterator()), 3);
  fs::remove_all(dir);
}

TEST(DeviceKeyScript, AddsTheRestrictedLineOnceWithPrivatePermissions) {
  fs::path home = temp_dir("home");
  auto gen = test::run_process(
      {"ssh-keygen", "-q", "-t", "ed25519", "-N", "", "-C", "quorvel@test", "-f", (home / "k").string()});
  ASSERT_EQ(gen.exit_code, 0) << gen.err;
  auto key = read_device_key(SecretString(slurp(home / "k")));
  ASSERT_TRUE(key.has_value()) << key.error().text();
  auto script = install_device_key_script(**key);
  ASSERT_TRUE(script.has_value());
  fs::create_directories(home / ".ssh");
  {
    std::ofstream other(home / ".ssh/authorized_keys");
    other << "ssh-ed25519 AAAAother someone\n";
  }
  for (int run = 0; run < 2; ++run) {
    auto r = sh(*script, {{"HOME", home.string()}});
    ASSERT_EQ(r.exit_code, 0) << r.err;
  }
  EXPECT_EQ(slurp(home / ".ssh/authorized_keys"),
            "ssh-ed25519 AAAAother someone\n"
            "no-agent-forwarding,no-X11-forwarding,no-user-rc " +
                (*key)->public_key_line() + "\n");
  struct stat st {};
  ::stat((home / ".ssh").c_str(), &st);
  EXPECT_EQ(st.st_mode & 0777, 0700u);
  ::stat((home / ".ssh/authorized_keys").c_str(), &st);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  fs::remove_all(home);
}

TEST(ServiceFiles, HaveTheirLineCounts) {
  auto lines = [](const std::string& s) { return std::count(s.begin(), s.end(), '\n'); };
  EXPECT_EQ(lines(agent_unit_text()), 27);
  EXPECT_EQ(lines(helper_unit_text()), 19);
  EXPECT_NE(agent_unit_text().find("\nUser=quorvel\nGroup=quorvel\nEnvironment=QUORVEL_CONFIG=/etc/quorvel/agent.toml\n"
                                   "ExecStart=/opt/quorvel/quorvel-agent\n"),
            std::string::npos);
  EXPECT_NE(helper_unit_text().find("\nExecStart=/opt/quorvel/quorvel-agent --helper\n"), std::string::npos);
}

}  // namespace
}  // namespace qv
