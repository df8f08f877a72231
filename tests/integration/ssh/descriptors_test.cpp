// A process started while a session, its forward, a forwarded connection, a
// command and a download are open inherits none of their descriptors: every
// one this process opened for them closes on exec.
#include <gio/gio.h>
#include <sys/socket.h>

#include <chrono>
#include <thread>

#include "base/unique_fd.hpp"
#include "integration/ssh/ssh_env.hpp"
#include "release_channel/https_get.hpp"
#include "ssh/tunnel.hpp"
#include "support/descriptors.hpp"
#include "support/process.hpp"
#include "support/update_site.hpp"

namespace qv::test {
namespace {

using namespace std::chrono_literals;

TEST(Descriptors, NoneIsInheritedByAStartedProcess) {
  UpdateSite site(fs::path(env("QV_TEST_TMP")) / "site");
  site.use();
  site.put("/agent.bin", std::string(200'000, 'a'));
  // The body pauses after its first bytes: the download is open while the descriptors are read.
  site.set_rules({{"/agent.bin", {{"stallAfter", 1000}, {"stallBody", 3000}}}});
  const auto before = descriptors_of();

  auto session = login(SshClientSettings{}, server());
  ASSERT_TRUE(session);
  auto tunnel = open_tunnel(session, 7447);
  ASSERT_TRUE(tunnel.has_value()) << tunnel.error().debug();
  UniqueFd forwarded(dial((*tunnel)->local_port()));
  ASSERT_TRUE(forwarded.valid());
  char echo = 0;
  ASSERT_EQ(::send(forwarded.get(), "x", 1, MSG_NOSIGNAL), 1);
  ASSERT_EQ(::recv(forwarded.get(), &echo, 1, 0), 1) << "the forwarded connection reaches the server";
  auto command = session->open_exec("sleep 10", std::chrono::steady_clock::now() + 20s);
  ASSERT_TRUE(command.has_value()) << command.error().debug();
  std::thread download([&] { EXPECT_TRUE(https_get(site.url("/agent.bin"), TransferSettings{}).has_value()); });
  EXPECT_TRUE(eventually([&] { return !site.requests_for("/agent.bin").empty(); }, 20s));

  const auto opened = opened_since(before, descriptors_of());
  int sockets = 0;
  for (const auto& [fd, d] : opened) {
    EXPECT_TRUE(d.cloexec) << "descriptor " << fd << " (" << d.target << ") stays open in a started process";
    if (d.target.starts_with("socket:")) ++sockets;
  }
  // The connection, the listener, both ends of the forwarded connection, the
  // command's two socket pairs and the download.
  EXPECT_GE(sockets, 9);

  // Started as WebKit starts its web processes: every descriptor without
  // close-on-exec stays open in them.
  const char* argv[] = {"sleep", "30", nullptr};
  GError* error = nullptr;
  GSubprocess* child = g_subprocess_newv(argv, G_SUBPROCESS_FLAGS_INHERIT_FDS, &error);
  ASSERT_NE(child, nullptr) << error->message;
  const pid_t pid = std::stoi(g_subprocess_get_identifier(child));
  for (const auto& [fd, d] : descriptors_of(pid))
    for (const auto& [ours, mine] : opened) {
      if (mine.target.starts_with("socket:") || mine.target.starts_with("pipe:")) {  // names one object each
        EXPECT_NE(d.target, mine.target) << "the started process holds our descriptor " << ours << " as " << fd;
      }
    }
  g_subprocess_force_exit(child);
  g_subprocess_wait(child, nullptr, nullptr);
  g_object_unref(child);

  command->stream.reset();
  command->errors.reset();
  forwarded.reset();
  tunnel->reset();
  session->disconnect();
  download.join();
}

}  // namespace
}  // namespace qv::test
