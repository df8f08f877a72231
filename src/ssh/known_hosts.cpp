/*
 * Reads and writes the known-hosts file, a JSON object whose `hosts` member maps each server id to
 * an algorithm and a fingerprint. Parsing lets a later copy of a server id replace an earlier one
 * but rejects a repeated `hosts`, `algorithm` or `fingerprint`, and reports each fault at its
 * place in the bytes. `load_known_hosts` builds a store from the file and starts it empty when the
 * file is missing or unparsable. `trust_host_key` changes the store under its lock and rewrites
 * the whole file atomically.
 */
#include "ssh/known_hosts.hpp"

#include <fmt/format.h>

#include <cstdio>
#include <memory>

#include "base/atomic_write.hpp"
#include "json/decode.hpp"
#include "json/strict_reader.hpp"
#include "json/writer.hpp"
#include "state/file_helpers.hpp"

namespace qv {

namespace {

constexpr std::size_t kMaxKnownHostsBytes = 16 * 1024 * 1024;

// The fault's text with where it lies: a missing member at the end of its
// object, a value of the wrong type at the end of that value.
std::string placed(std::string_view bytes, const json::JsonPath& path, std::string message) {
  return json::fault_at(bytes, path, std::move(message)).text();
}

// The path is taken by value, so the caller's path is unchanged. A missing key is reported at the
// object's own path, while a bad value is reported at the path extended by the key.
std::expected<std::string, std::string> text_member(std::string_view bytes, const Json& entry, json::JsonPath path,
                                                    const char* key) {
  auto it = entry.find(key);
  if (it == entry.end()) return std::unexpected(placed(bytes, path, fmt::format("missing field `{}`", key)));
  path.push_back(json::PathItem::member(key));
  auto text = json::decode<std::string>(*it);
  if (!text) return std::unexpected(placed(bytes, path, text.error()));
  return std::move(*text);
}

// Only the two members are read, so any other members of the entry are ignored.
std::expected<HostKey, std::string> decode_host_key(std::string_view bytes, const Json& v, json::JsonPath path) {
  if (!v.is_object()) return std::unexpected(placed(bytes, path, json::invalid_type(v, "struct HostKey")));
  auto algorithm = text_member(bytes, v, path, "algorithm");
  if (!algorithm) return std::unexpected(algorithm.error());
  auto fingerprint = text_member(bytes, v, path, "fingerprint");
  if (!fingerprint) return std::unexpected(fingerprint.error());
  return HostKey{std::move(*algorithm), std::move(*fingerprint)};
}

// The reader keeps the later of two equal server ids, but "hosts", "algorithm"
// and "fingerprint" may appear only once.
bool repeats_fixed_key(std::string_view bytes) {
  // Parses a second time with default options. Success means there was no repeat to reject; on
  // failure, the message prefix tells whether a fixed key repeated.
  auto strict = json::parse_strict(bytes);
  if (strict) return false;
  const std::string& m = strict.error().message;
  return m.starts_with("duplicate field `hosts`") || m.starts_with("duplicate field `algorithm`") ||
         m.starts_with("duplicate field `fingerprint`");
}

}  // namespace

// Writes entries in the map's iteration order; `parse_known_hosts` reads this output back.
std::string serialize_known_hosts(const KnownHostsFile& file) {
  Json hosts = Json::object();
  for (const auto& [id, key] : file.hosts) {
    Json k = Json::object();
    k["algorithm"] = key.algorithm;
    k["fingerprint"] = key.fingerprint;
    hosts[id] = std::move(k);
  }
  Json root = Json::object();
  root["hosts"] = std::move(hosts);
  return json::to_pretty(root);
}

// Parsing with LastWins comes first, so `{"hosts":{"a":X,"a":Y}}` keeps Y. Only if that parse
// succeeds is the fixed-key check run, and it returns the error text from the default-options
// parse.
std::expected<KnownHostsFile, std::string> parse_known_hosts(std::string_view bytes) {
  json::ReadOptions options;
  options.duplicates = json::Duplicates::LastWins;
  auto parsed = json::parse_strict(bytes, options);
  if (!parsed) return std::unexpected(parsed.error().text());
  if (repeats_fixed_key(bytes)) return std::unexpected(json::parse_strict(bytes).error().text());
  const Json& root = *parsed;
  if (!root.is_object()) return std::unexpected(placed(bytes, {}, json::invalid_type(root, "struct KnownHostsFile")));
  auto it = root.find("hosts");
  if (it == root.end()) return std::unexpected(placed(bytes, {}, "missing field `hosts`"));
  const json::JsonPath hosts{json::PathItem::member("hosts")};
  if (!it->is_object()) return std::unexpected(placed(bytes, hosts, json::invalid_type(*it, "a map")));
  KnownHostsFile file;
  for (const auto& [id, v] : it->items()) {
    json::JsonPath entry = hosts;
    entry.push_back(json::PathItem::member(id));
    auto key = decode_host_key(bytes, v, std::move(entry));
    if (!key) return std::unexpected(key.error());
    // Server ids are already distinct after LastWins, so `insert_or_assign` never overwrites here.
    file.hosts.insert_or_assign(id, std::move(*key));
  }
  return file;
}

// Returns only the stored fingerprint; the algorithm is not consulted.
std::optional<std::string> trusted_fingerprint(const KnownHostsFile& file, std::string_view server_id) {
  auto it = file.hosts.find(std::string(server_id));
  if (it == file.hosts.end()) return std::nullopt;
  return it->second.fingerprint;
}

std::expected<std::shared_ptr<KnownHostsStore>, SshError> load_known_hosts(const std::filesystem::path& path) {
  auto store = std::make_shared<KnownHostsStore>();
  store->path = path;
  auto bytes = read_file_capped(path, kMaxKnownHostsBytes);
  if (!bytes) {
    // A missing file is not an error; the empty store keeps the path, so the first trusted key
    // creates the file.
    if (bytes.error() == std::errc::no_such_file_or_directory) return store;
    return std::unexpected(SshError::protocol("known_hosts: " + io_error_text(bytes.error())));
  }
  auto file = parse_known_hosts(*bytes);
  if (!file) {
    // An unparsable file is moved aside and a notice naming the path, the fault and the new
    // location goes to stderr. Loading then goes on with an empty store.
    auto moved = move_damaged_aside(path);
    std::string line =
        fmt::format("отпечатки серверов {} не читаются ({}); отложены как {}, подтвердить их придётся заново\n",
                    path.string(), file.error(), debug_moved_path(moved));
    std::fputs(line.c_str(), stderr);
    return store;
  }
  store->file = std::move(*file);
  return store;
}

std::expected<void, SshError> trust_host_key(KnownHostsStore& store, const std::string& server_id, HostKey key) {
  // The lock is held through the write so that two callers cannot interleave their rewrites. If
  // the write fails, the new entry still stays in memory.
  std::lock_guard guard(store.lock);
  store.file.hosts.insert_or_assign(server_id, std::move(key));
  if (auto w = write_atomic(store.path, serialize_known_hosts(store.file)); !w)
    return std::unexpected(SshError::protocol("known_hosts: " + io_error_text(w.error())));
  return {};
}

}  // namespace qv
