#include "state/device_key.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <latch>
#include <set>
#include <sstream>
#include <thread>
#include <vector>

#include "commands/command_errors.hpp"
#include "state/openssh_key.hpp"
#include "support/files.hpp"
#include "support/process.hpp"

namespace qv {
namespace {

namespace fs = std::filesystem;
using test::ProcessOptions;
using test::run_process;

fs::path temp_dir() { return test::temp_dir("device-key"); }

std::string stored_outside() {
  return run_process({"secret-tool", "lookup", "service", "com.tolvanu.quorvel", "account", "device-key"}).out;
}

void store_outside(const std::string& value) {
  ProcessOptions o;
  o.input = value;
  auto r =
      run_process({"secret-tool", "store", "--label=x", "service", "com.tolvanu.quorvel", "account", "device-key"}, o);
  ASSERT_EQ(r.exit_code, 0) << r.err;
}

fs::path key_file(std::string_view text) {
  fs::path p = temp_dir() / "stored-key";
  test::write_file(p, text, 0600);
  return p;
}

struct DeviceKeyTest : ::testing::Test {
  KeyringStore store;
  void SetUp() override { ASSERT_TRUE(store.remove("device-key")); }
};

TEST_F(DeviceKeyTest, FirstUseCreatesTheStoredFormAndLaterUsesReadIt) {
  auto key = load_or_create_device_key(store, "quorvel@build-01");
  ASSERT_TRUE(key) << key.error().text();
  const std::string text = stored_outside();
  EXPECT_EQ((*key)->private_key_text().view(), text);
  EXPECT_EQ((*key)->key_type(), "ssh-ed25519");
  EXPECT_EQ((*key)->comment(), "quorvel@build-01");
  ASSERT_NE((*key)->ssh(), nullptr);
  EXPECT_TRUE(ssh_key_is_private((*key)->ssh()));

  // OpenSSH reads the stored text: the public line, the comment and the fingerprint agree.
  fs::path file = key_file(text);
  auto y = run_process({"ssh-keygen", "-y", "-f", file.string()});
  EXPECT_EQ(y.out, (*key)->public_key_line() + "\n") << y.err;
  EXPECT_TRUE((*key)->public_key_line().starts_with("ssh-ed25519 AAAAC3NzaC1lZDI1NTE5AAAAI"));
  EXPECT_TRUE((*key)->public_key_line().ends_with(" quorvel@build-01"));
  auto l = run_process({"ssh-keygen", "-l", "-f", file.string()});
  EXPECT_EQ(l.out, "256 " + (*key)->fingerprint() + " quorvel@build-01 (ED25519)\n") << l.err;

  // The stored form: armour lines, 70 columns, and exactly what the writer makes of the key's own parts.
  EXPECT_TRUE(text.starts_with("-----BEGIN OPENSSH PRIVATE KEY-----\n"));
  EXPECT_TRUE(text.ends_with("\n-----END OPENSSH PRIVATE KEY-----\n"));
  std::istringstream lines(text);
  std::vector<std::string> body;
  for (std::string line; std::getline(lines, line);)
    if (!line.starts_with("-----")) body.push_back(line);
  for (std::size_t i = 0; i + 1 < body.size(); ++i) EXPECT_EQ(body[i].size(), 70u);
  EXPECT_LE(body.back().size(), 70u);

  // Later uses answer the stored key, whatever comment they bring.
  auto again = load_or_create_device_key(store, "quorvel@elsewhere");
  ASSERT_TRUE(again);
  EXPECT_EQ((*again)->public_key_line(), (*key)->public_key_line());
  EXPECT_EQ((*again)->comment(), "quorvel@build-01");
  EXPECT_EQ(stored_outside(), text);
}

TEST_F(DeviceKeyTest, EveryNewKeyIsAnother) {
  auto first = load_or_create_device_key(store, "quorvel@a");
  ASSERT_TRUE(first);
  ASSERT_TRUE(store.remove("device-key"));
  auto second = load_or_create_device_key(store, "quorvel@a");
  ASSERT_TRUE(second);
  EXPECT_NE((*first)->public_key_line(), (*second)->public_key_line());
}

TEST_F(DeviceKeyTest, AStoredTextThatIsNoKeyIsBrokenAndKept) {
  const std::string texts[] = {
      "not a key",
      "-----BEGIN RSA PRIVATE KEY-----\nAAAA\n-----END RSA PRIVATE KEY-----\n",
      "-----BEGIN OPENSSH PRIVATE KEY-----\nb3BlbnNzaC1rZXktdjEA\n-----END OPENSSH PRIVATE KEY-----\n",
  };
  for (const auto& text : texts) {
    store_outside(text);
    for (int call = 0; call < 2; ++call) {
      auto key = load_or_create_device_key(store, "quorvel@x");
      ASSERT_FALSE(key);
      EXPECT_EQ(key.error().kind, DeviceKeyError::Kind::Broken);
      CommandError e = to_command_error(key.error());
      EXPECT_EQ(e.code, "DEVICE_KEY_BROKEN");
      EXPECT_TRUE(e.message.starts_with("не удалось создать или прочитать ключ устройства: ")) << e.message;
      EXPECT_EQ(stored_outside(), text);
    }
  }
}

TEST_F(DeviceKeyTest, AKeyStoredWithWindowsLineEndsIsRead) {
  auto key = load_or_create_device_key(store, "quorvel@crlf");
  ASSERT_TRUE(key);
  std::string text(stored_outside()), crlf;
  for (char c : text) crlf += c == '\n' ? std::string("\r\n") : std::string(1, c);
  store_outside(crlf);
  auto again = load_or_create_device_key(store, "quorvel@other");
  ASSERT_TRUE(again) << again.error().text();
  EXPECT_EQ((*again)->public_key_line(), (*key)->public_key_line());
  EXPECT_EQ(stored_outside(), crlf);  // read as it is, never rewritten
}

TEST_F(DeviceKeyTest, FirstUsesRacingInOneProcessShareOneKey) {
  constexpr int kThreads = 8;
  std::latch start(kThreads);
  std::vector<std::string> lines(kThreads);
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      start.arrive_and_wait();
      auto key = load_or_create_device_key(store, "quorvel@race");
      lines[t] = key ? (*key)->public_key_line() : "error: " + key.error().text();
    });
  }
  for (auto& th : threads) th.join();
  EXPECT_EQ(std::set<std::string>(lines.begin(), lines.end()).size(), 1u) << lines[0];
  auto y = run_process({"ssh-keygen", "-y", "-f", key_file(stored_outside()).string()});
  EXPECT_EQ(y.out, lines[0] + "\n");
}

TEST_F(DeviceKeyTest, FirstUsesRacingInSeveralProcessesShareOneKey) {
  fs::path dir = temp_dir() / "processes";
  fs::remove_all(dir);
  fs::create_directories(dir);
  std::string script =
      "for i in 1 2 3 4 5 6; do \"$0\" \"$1/gate\" >\"$1/out.$i\" 2>&1 & done; sleep 0.3; "
      ": >\"$1/gate\"; wait";
  ProcessOptions o;
  o.env["COMPUTERNAME"] = "race-host";
  auto r = run_process({"sh", "-c", script, QV_DEVICE_KEY_PROBE, dir.string()}, o);
  ASSERT_EQ(r.exit_code, 0) << r.err;
  std::set<std::string> outputs;
  for (int i = 1; i <= 6; ++i) {
    outputs.insert(test::slurp(dir / ("out." + std::to_string(i))));
  }
  ASSERT_EQ(outputs.size(), 1u);
  EXPECT_TRUE(outputs.begin()->ends_with(" quorvel@race-host\n")) << *outputs.begin();
  auto y = run_process({"ssh-keygen", "-y", "-f", key_file(stored_outside()).string()});
  EXPECT_EQ(y.out, *outputs.begin());
}

TEST(DeviceKeyComment, FromTheDeviceName) {
  struct Case {
    std::optional<std::string> computer, host;
    const char* comment;
  } cases[] = {
      {"My PC (home)", "build-01", "quorvel@MyPChome"},
      {"", "build-01", "quorvel@device"},
      {std::nullopt, "build-01", "quorvel@build-01"},
      {std::nullopt, std::nullopt, "quorvel@device"},
      {"a.b_c-D9", std::nullopt, "quorvel@a.b_c-D9"},
      {std::string(20, 'a') + std::string(20, 'b'), std::nullopt, "quorvel@aaaaaaaaaaaaaaaaaaaabbbbbbbbbbbb"},
      {"Компьютер", "host", "quorvel@device"},
      {"\xff\xfe", "fallback", "quorvel@fallback"},
      {"\xff", "\xfe", "quorvel@device"},
  };
  for (const auto& c : cases) {
    if (c.computer) ::setenv("COMPUTERNAME", c.computer->c_str(), 1);
    else ::unsetenv("COMPUTERNAME");
    if (c.host) ::setenv("HOSTNAME", c.host->c_str(), 1);
    else ::unsetenv("HOSTNAME");
    EXPECT_EQ(device_key_comment(), c.comment) << c.computer.value_or("<unset>");
  }
  ::unsetenv("COMPUTERNAME");
  ::unsetenv("HOSTNAME");
}

}  // namespace
}  // namespace qv
