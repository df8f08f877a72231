// The real 15-second connection deadline against a server that never speaks.
#include "integration/ssh/ssh_env.hpp"

namespace qv::test {
namespace {

using namespace std::chrono_literals;

TEST(SshSlow, SilentServerTimesOutAfterFifteenSeconds) {
  App app;
  auto start = std::chrono::steady_clock::now();
  auto r = app.call("ssh_probe_host", Json{{"target", target_json(server(port_of("QV_SSHD_SILENT_PORT")))}});
  auto took = std::chrono::steady_clock::now() - start;
  EXPECT_EQ(r.error(), serialize_command_error({"SSH_TIMEOUT", "сервер не ответил вовремя"}));
  EXPECT_GE(took, 15s);
  EXPECT_LT(took, 17s);
}

}  // namespace
}  // namespace qv::test
