#pragma once
#include <expected>
#include <filesystem>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "ssh/ssh_error.hpp"
#include "state/host_key.hpp"

namespace qv {

// The user's trusted host keys by server id ("host:port"), in byte order of the id.
struct KnownHostsFile {
  std::map<std::string, HostKey> hosts;
};

// Pretty JSON {"hosts": {...}} with two-space indents and no final newline.
std::string serialize_known_hosts(const KnownHostsFile& file);
// Any layout; "hosts" required; a repeated server id keeps the later member.
// The error is the reader's text with its position.
std::expected<KnownHostsFile, std::string> parse_known_hosts(std::string_view bytes);

// The fingerprint stored for a server id, if any. The caller holds the store's lock.
std::optional<std::string> trusted_fingerprint(const KnownHostsFile& file, std::string_view server_id);

// "known_hosts.json" and its in-memory map; the map is the truth for the run.
struct KnownHostsStore {
  std::filesystem::path path;
  std::mutex lock;  // held for lookups and across the whole rewrite of a trust
  KnownHostsFile file;
};

// Reads the file once at start: missing gives an empty store; unparsable is moved
// aside (one line on stderr) and gives an empty store; any other read error is
// the Protocol error "known_hosts: …" that stops the start.
// any thread
std::expected<std::shared_ptr<KnownHostsStore>, SshError> load_known_hosts(const std::filesystem::path& path);

// Stores the key under the id and rewrites the file whole. A failed write leaves
// the key trusted in memory and answers Protocol("known_hosts: …").
// any thread
std::expected<void, SshError> trust_host_key(KnownHostsStore& store, const std::string& server_id, HostKey key);

}  // namespace qv
