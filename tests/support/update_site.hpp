#pragma once
// A running quorvel-update-site with its own test CA, for tests of the release
// channel. The test trust anchors read the site's address and CA from the
// environment that start() sets.
#include <sys/types.h>

#include <filesystem>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

namespace qv::test {

namespace fs = std::filesystem;

// Runs a shell command line; throws when it fails.
void run_shell(const std::string& command);

struct Pki {
  fs::path ca;    // the CA certificate
  fs::path cert;  // leaf for localhost and 127.0.0.1
  fs::path key;
};

// A fresh CA and a leaf it signs, made with openssl in `dir`.
Pki make_pki(const fs::path& dir);

std::string read_file(const fs::path& p);

class UpdateSite {
 public:
  // Starts the site on 127.0.0.1 with files under dir/root.
  explicit UpdateSite(fs::path dir);
  ~UpdateSite();
  UpdateSite(const UpdateSite&) = delete;
  UpdateSite& operator=(const UpdateSite&) = delete;

  // Points the test trust anchors at this site and its CA.
  void use() const;
  void stop();

  std::string origin() const { return "https://127.0.0.1:" + std::to_string(port_); }
  std::string url(std::string_view path) const { return origin() + std::string(path); }
  int port() const { return port_; }
  const Pki& pki() const { return pki_; }

  void put(std::string_view path, std::string_view bytes) const;
  // Sets the file's modification time, which the site sends as Last-Modified.
  void set_modified(std::string_view path, fs::file_time_type when) const;
  // The file and its ".sig" made with the test release key.
  void put_signed(std::string_view path, std::string_view bytes) const;
  // An agent manifest naming, per target, a binary already put on the site.
  std::string agent_manifest(std::string_view version,
                             const std::map<std::string, std::string>& binaries_by_target) const;

  void set_rules(const nlohmann::json& rules) const;
  std::vector<nlohmann::json> requests() const;
  std::vector<nlohmann::json> requests_for(std::string_view path) const;
  void clear_log() const;

 private:
  fs::path dir_, root_, log_;
  Pki pki_;
  pid_t pid_ = -1;
  int port_ = 0;
};

}  // namespace qv::test
