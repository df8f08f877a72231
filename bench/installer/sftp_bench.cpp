// The agent upload against OpenSSH's sftp on the same sshd, same cipher, same
// run: login plus a 64 MiB file into the login directory, alternating which goes
// first. Runs inside tests/support/sshd_env.sh (see run.sh).
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <random>
#include <string>
#include <vector>

#include "commands/command_errors.hpp"
#include "installer/steps.hpp"
#include "ssh/client.hpp"
#include "support/sshd_env.hpp"

extern char** environ;

namespace {

using qv::test::env;
using Clock = std::chrono::steady_clock;

// Returns the upper middle element for an even count, not the mean of the two middle ones: {1.0,
// 2.0, 3.0, 4.0} gives index 2, so 3.0. The vector is taken by value, so sorting leaves the
// caller's samples alone.
double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

// Spawns argv through PATH with standard input read from stdin_file and standard output sent to
// /dev/null, then waits. It returns the exit code, or -1 if the spawn failed or the child did not
// exit normally. Standard error is inherited, so sftp's own messages still show.
int run(const std::vector<std::string>& argv, const std::string& stdin_file) {
  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  posix_spawn_file_actions_addopen(&fa, 0, stdin_file.c_str(), O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&fa, 1, "/dev/null", O_WRONLY, 0);
  std::vector<char*> args;
  for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  pid_t pid;
  if (posix_spawnp(&pid, args[0], &fa, nullptr, args.data(), environ) != 0) return -1;
  posix_spawn_file_actions_destroy(&fa);
  int status = 0;
  ::waitpid(pid, &status, 0);
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

}  // namespace

int main(int argc, char** argv) {
  // The first argument sets the number of rounds (3 by default). A second argument of exactly
  // "delayed" switches to the port named by QV_SSHD_DELAYED_PORT, which the summary line calls a
  // 25 ms link.
  int rounds = argc > 1 ? std::atoi(argv[1]) : 3;
  bool delayed = argc > 2 && std::string(argv[2]) == "delayed";
  const std::size_t bytes = 64u * 1024 * 1024;
  const qv::SshTarget target = qv::test::server(qv::test::port_of(delayed ? "QV_SSHD_DELAYED_PORT" : "QV_SSHD_PORT"));
  const std::string key_file = qv::test::key_path("id_ed25519");

  // A fixed seed of 1 makes every run produce the same 64 MiB. The same buffer is written to the
  // local file for sftp and handed directly to our upload, so both send identical bytes.
  std::string data(bytes, '\0');
  std::mt19937_64 gen(1);
  for (auto& c : data) c = static_cast<char>(gen());
  const std::string tmp = env("QV_TEST_TMP").empty() ? "/tmp" : env("QV_TEST_TMP");
  const std::string local = tmp + "/qv-sftp-bench.bin", batch = tmp + "/qv-sftp-bench.batch";
  // Both streams are temporaries that close at the end of their statement, so the file and the
  // batch script are complete on disk before sftp reads them.
  std::ofstream(local, std::ios::binary).write(data.data(), static_cast<std::streamsize>(data.size()));
  std::ofstream(batch) << "put " << local << " .quorvel-agent.openssh\n";
  // -b runs the batch script and exits; run() treats any nonzero exit as a failed round.
  std::vector<std::string> sftp = {"sftp", "-q", "-b", batch};
  std::ranges::copy(qv::test::openssh_options(target, "-P"), std::back_inserter(sftp));
  sftp.push_back(target.user + "@" + target.host);

  qv::SshClientSettings settings;
  // This first connection is used only to learn the host key the server presents. Its fingerprint
  // is then passed to every authenticated login below, and the handle is dropped at once.
  auto opened = qv::open_connection(settings, target, std::nullopt);
  if (!opened) return 1;
  const std::string fingerprint = qv::take_presented_host_key(*opened->slot)->fingerprint;
  opened->handle.reset();

  std::vector<double> ours, openssh;
  for (int r = 0; r < rounds; ++r) {
    for (int side = 0; side < 2; ++side) {
      // Our upload goes first on even rounds and second on odd ones. For example, r=1, side=0
      // gives (true)==(false), false, so sftp runs first.
      bool mine = (side == 0) == (r % 2 == 0);
      // The clock starts before the key is read, so our samples include key loading and login. The
      // sftp samples include process start and its own login.
      auto start = Clock::now();
      if (mine) {
        auto key = qv::read_private_key_file(key_file, std::nullopt);
        auto session = qv::connect_and_authenticate(settings, target, fingerprint, qv::KeyAuth{*key});
        if (!session) return 1;
        qv::InstallContext context;
        context.session = *session;
        auto path = qv::sftp_upload_agent(context, data, [](const std::string&) {});
        if (!path) {
          std::fprintf(stderr, "upload: %s\n", qv::to_command_error(path.error()).message.c_str());
          return 1;
        }
        qv::disconnect(**session);
      } else if (run(sftp, "/dev/null") != 0) {
        std::fprintf(stderr, "sftp failed\n");
        return 1;
      }
      (mine ? ours : openssh).push_back(std::chrono::duration<double>(Clock::now() - start).count());
    }
  }
  std::printf("cipher %s, %s link, 64 MiB, %d rounds, medians (login included)\n", qv::test::kOpensshCipher,
              delayed ? "25 ms each way" : "direct", rounds);
  // A ratio above 1 means our median was shorter: sftp at 2.0 s and ours at 1.6 s gives 1.25.
  std::printf("ours %.2f s (%.1f MiB/s), openssh sftp %.2f s (%.1f MiB/s), ratio %.2f\n", median(ours),
              64 / median(ours), median(openssh), 64 / median(openssh), median(openssh) / median(ours));
  return 0;
}
