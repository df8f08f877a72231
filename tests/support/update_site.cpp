/*
 * Runs the quorvel-update-site program as a forked child that serves files from dir/root over
 * HTTPS, using a CA and a localhost leaf that openssl makes afresh in dir/pki. The constructor
 * waits for the child to write its port to dir/port and then reads it. put, put_signed,
 * set_modified and set_rules change files under root while the site runs, and requests reads the
 * log the child keeps as one JSON object per line. use exports the origin and CA path for the test
 * trust anchors, and stop or the destructor sends SIGTERM and reaps the child.
 */
#include "support/update_site.hpp"

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <thread>

#include "base/atomic_write.hpp"
#include "state/file_helpers.hpp"
#include "support/test_release_key.hpp"

namespace qv::test {

void run_shell(const std::string& command) {
  // std::system returns the raw wait status, so any non-zero value counts as failure, whether it
  // is an exit code or a signal.
  int rc = std::system(command.c_str());
  if (rc != 0) throw std::runtime_error("command failed: " + command);
}

std::string read_file(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

Pki make_pki(const fs::path& dir) {
  fs::create_directories(dir);
  Pki p{dir / "ca.pem", dir / "leaf.pem", dir / "leaf.key"};
  std::string d = dir.string();
  std::ofstream(dir / "leaf.ext") << "subjectAltName=DNS:localhost,IP:127.0.0.1\n"
                                     "basicConstraints=critical,CA:FALSE\n"
                                     "extendedKeyUsage=serverAuth\n";
  // The three openssl steps are chained with &&, so the first failure stops the chain and
  // run_shell throws. Both certificates are valid for two days.
  run_shell("cd '" + d +
            "' && openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:P-256 -nodes -days 2 "
            "-subj '/CN=Quorvel Test CA' -keyout ca.key -out ca.pem "
            "-addext basicConstraints=critical,CA:TRUE -addext keyUsage=critical,keyCertSign,cRLSign 2>/dev/null"
            " && openssl req -newkey ec -pkeyopt ec_paramgen_curve:P-256 -nodes -subj /CN=localhost "
            "-keyout leaf.key -out leaf.csr 2>/dev/null"
            " && openssl x509 -req -in leaf.csr -CA ca.pem -CAkey ca.key -CAcreateserial -days 2 "
            "-extfile leaf.ext -out leaf.pem 2>/dev/null");
  return p;
}

UpdateSite::UpdateSite(fs::path dir) : dir_(std::move(dir)), root_(dir_ / "root"), log_(dir_ / "requests.log") {
  fs::create_directories(root_);
  pki_ = make_pki(dir_ / "pki");
  fs::path port_file = dir_ / "port";
  // A port file left from an earlier run would otherwise be read as this site's port before the
  // new child writes its own.
  fs::remove(port_file);
  const char* bin_dir = std::getenv("QV_TEST_BINARY_DIR");
  std::string site = std::string(bin_dir ? bin_dir : ".") + "/tests/quorvel-update-site";
  pid_ = fork();
  if (pid_ == 0) {
    execl(site.c_str(), site.c_str(), "--root", root_.c_str(), "--cert", pki_.cert.c_str(), "--key", pki_.key.c_str(),
          "--port-file", port_file.c_str(), "--log", log_.c_str(), nullptr);
    // Reached only when execl fails; _exit skips the atexit handlers and stdio buffers that the
    // child copied from the parent.
    _exit(127);
  }
  // Polls up to 200 times at 25 ms each, about five seconds, before giving up.
  for (int i = 0; i < 200 && !fs::exists(port_file); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(25));
  if (!fs::exists(port_file)) throw std::runtime_error("the update site did not start: " + site);
  port_ = std::stoi(read_file(port_file));
}

UpdateSite::~UpdateSite() { stop(); }

void UpdateSite::stop() {
  // pid_ is -1 after the first stop, so the destructor does nothing after an explicit stop, and a
  // second stop is harmless.
  if (pid_ <= 0) return;
  kill(pid_, SIGTERM);
  waitpid(pid_, nullptr, 0);
  pid_ = -1;
}

void UpdateSite::use() const {
  setenv("QV_TEST_UPDATE_SITE", origin().c_str(), 1);
  setenv("QV_TEST_UPDATE_ROOTS", pki_.ca.c_str(), 1);
}

void UpdateSite::put(std::string_view path, std::string_view bytes) const {
  // relative_path drops the leading slash, so "/agent/x" is written to root/agent/x and not at the
  // filesystem root.
  fs::path file = root_ / fs::path(path).relative_path();
  if (!write_atomic(file, bytes)) throw std::runtime_error("cannot write " + file.string());
}

void UpdateSite::set_modified(std::string_view path, fs::file_time_type when) const {
  fs::last_write_time(root_ / fs::path(path).relative_path(), when);
}

void UpdateSite::put_signed(std::string_view path, std::string_view bytes) const {
  put(path, bytes);
  // The signature covers the bytes exactly as given; the .sig file holds its base64 followed by a
  // newline.
  put(std::string(path) + ".sig", sign_base64(bytes) + "\n");
}

std::string UpdateSite::agent_manifest(std::string_view version,
                                       const std::map<std::string, std::string>& binaries_by_target) const {
  nlohmann::ordered_json m;
  m["version"] = version;
  m["notesUrl"] = nullptr;
  m["binaries"] = nlohmann::ordered_json::object();
  for (const auto& [target, path] : binaries_by_target) {
    // The binary is read back from the site's own files, so it must be put before the manifest is
    // built, and the hash covers those bytes.
    std::string bytes = read_file(root_ / fs::path(path).relative_path());
    m["binaries"][target] = {{"url", url(path)}, {"sha256", sha256_hex(bytes)}};
  }
  return m.dump(2);
}

void UpdateSite::set_rules(const nlohmann::json& rules) const { put("/.rules.json", rules.dump()); }

std::vector<nlohmann::json> UpdateSite::requests() const {
  std::vector<nlohmann::json> out;
  std::ifstream in(log_);
  std::string line;
  // Blank lines are skipped; a line that is not valid JSON makes parse throw.
  while (std::getline(in, line))
    if (!line.empty()) out.push_back(nlohmann::json::parse(line));
  return out;
}

std::vector<nlohmann::json> UpdateSite::requests_for(std::string_view path) const {
  std::vector<nlohmann::json> out;
  for (auto& r : requests())
    if (r["path"] == path) out.push_back(r);
  return out;
}

// Opening with trunc empties the log, and the temporary stream closes at the end of the statement.
void UpdateSite::clear_log() const { std::ofstream(log_, std::ios::trunc); }

}  // namespace qv::test
