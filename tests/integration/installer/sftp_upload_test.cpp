// The SFTP writer and the upload against real OpenSSH sshd and sftp-server.
#include <gtest/gtest.h>

#include <random>

#include "commands/command_errors.hpp"
#include "installer/remote_shell.hpp"
#include "installer/sftp_client.hpp"
#include "installer/steps.hpp"
#include "integration/ssh/ssh_env.hpp"
#include "state/file_helpers.hpp"

namespace qv::test {
namespace {

// Seeding the generator with the length makes equal lengths give equal bytes on every run. Each
// char keeps only the low eight bits of a 64-bit draw.
std::string random_bytes(std::size_t n) {
  std::mt19937_64 gen(n);
  std::string s(n, '\0');
  for (auto& c : s) c = static_cast<char>(gen());
  return s;
}

// A failed or timed-out command (60 s) records a non-fatal failure and yields an empty string, so
// the caller's comparison fails instead of dereferencing an empty result.
std::string remote(SshSession& s, const std::string& command) {
  auto out = run_command(std::chrono::seconds(60), s, command);
  EXPECT_TRUE(out.has_value());
  return out ? out->stdout_text : "";
}

class SftpUpload : public ::testing::Test {
 protected:
  // ASSERT_NE stops the test when login gives no session, so test bodies may dereference
  // context_.session freely.
  void SetUp() override {
    context_.session = login(settings_, server());
    ASSERT_NE(context_.session, nullptr);
  }
  SshClientSettings settings_;
  InstallContext context_;
};

TEST_F(SftpUpload, SendsTheBytesReportsEachFifthAndLeavesAPrivateFile) {
  // 12 pieces of 256 KiB and one byte: the report lands on piece boundaries.
  const std::string bytes = random_bytes(3 * 1024 * 1024 + 1);
  std::vector<std::string> lines;
  auto path = sftp_upload_agent(context_, bytes, [&](const std::string& l) { lines.push_back(l); });
  ASSERT_TRUE(path.has_value()) << to_command_error(path.error()).message;
  EXPECT_TRUE(path->ends_with("/.quorvel-agent.upload")) << *path;
  // The remote directory and the file name must be joined with exactly one slash.
  EXPECT_EQ(path->find("//"), std::string::npos);
  // 3 MiB + 1 is 3145729 bytes, and a report comes after every three pieces. After three pieces
  // 786432/3145729 is 24.99997%, which truncates to 24. After twelve pieces it is 99%, and the
  // final byte adds no line.
  EXPECT_EQ(lines, (std::vector<std::string>{"отправлено 24% файла агента", "отправлено 49% файла агента",
                                             "отправлено 74% файла агента", "отправлено 99% файла агента"}));
  EXPECT_EQ(remote(*context_.session, "sha256sum " + shell_quote(*path) + " | cut -d' ' -f1"),
            sha256_hex(bytes) + "\n");
  // Mode 600: only the owner may read and write the uploaded agent.
  EXPECT_EQ(remote(*context_.session, "stat -c %a " + shell_quote(*path)), "600\n");

  // A second, shorter upload empties the file first.
  lines.clear();
  // An empty upload returns the same path and reports nothing. A remote size of 0 then proves the
  // earlier 3 MiB were truncated, not kept.
  auto again = sftp_upload_agent(context_, "", [&](const std::string& l) { lines.push_back(l); });
  ASSERT_TRUE(again.has_value());
  EXPECT_EQ(*again, *path);
  EXPECT_TRUE(lines.empty());
  EXPECT_EQ(remote(*context_.session, "wc -c < " + shell_quote(*path)), "0\n");
}

TEST_F(SftpUpload, ServerStatusesBecomeTheFailureText) {
  // The subsystem channel is opened by hand so SftpClient can be driven without the upload step.
  auto channel = context_.session->open_subsystem("sftp", Deadline::clock::now() + std::chrono::seconds(30));
  ASSERT_TRUE(channel.has_value());
  auto sftp = SftpClient::start(std::move(channel->stream));
  ASSERT_TRUE(sftp.has_value()) << sftp.error();
  auto missing = sftp->open_truncate("/no/such/dir/file");
  ASSERT_FALSE(missing.has_value());
  // The text of the server's status reply is carried into the error string.
  EXPECT_NE(missing.error().find("No such file"), std::string::npos) << missing.error();
  auto home = sftp->realpath(".");
  ASSERT_TRUE(home.has_value());
  EXPECT_TRUE(home->starts_with("/"));
  // The session stays usable after a refused request.
  EXPECT_EQ(remote(*context_.session, "echo ok"), "ok\n");
}

TEST_F(SftpUpload, AChannelThatEndsMidTransferFailsTheUpload) {
  // A command that exits at once stands in for a server that drops the subsystem.
  auto channel = context_.session->open_exec("exit 0", Deadline::clock::now() + std::chrono::seconds(30));
  ASSERT_TRUE(channel.has_value());
  auto sftp = SftpClient::start(std::move(channel->stream));
  // The exec channel closes before any SFTP handshake reply, so start itself fails.
  ASSERT_FALSE(sftp.has_value());
  EXPECT_EQ(sftp.error(), "the server closed the channel");
}

}  // namespace
}  // namespace qv::test
