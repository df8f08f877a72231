/*
 * Reads and writes "servers.json", a JSON array of server profiles. load_servers reads the file
 * capped at 64 MiB and parses it strictly, one profile record per element; a parse failure sets
 * the file aside and starts with an empty list. Every change goes through upsert_server or
 * save_servers, which rebuild the whole array and write it atomically.
 */
#include "commands/servers/store.hpp"

#include <fmt/format.h>

#include <chrono>
#include <cstdio>

#include "base/atomic_write.hpp"
#include "json/record.hpp"
#include "json/strict_reader.hpp"
#include "json/writer.hpp"
#include "state/file_helpers.hpp"

namespace qv {

namespace {

constexpr std::size_t kServersFileCap = 64 * 1024 * 1024;

std::optional<json::DecodeFault> read_target(const Json& v, json::JsonPath path, SshTarget& out) {
  json::RecordReader r(v, std::move(path), "struct SshTarget", 3);
  // The indices 0 to 2 line up with the field count 3 given to the reader.
  r.field(0, "host", out.host).field(1, "port", out.port).field(2, "user", out.user);
  return r.fault();
}

std::optional<json::DecodeFault> read_profile(const Json& v, json::JsonPath path, ServerProfile& out) {
  json::RecordReader r(v, std::move(path), "struct ServerProfile", 4);
  r.field(0, "id", out.id);
  if (const Json* t = r.nested(1, "target"))
    if (auto f = read_target(*t, r.path_of(1, "target"), out.target)) r.fail(std::move(*f));
  r.field(2, "installedAt", out.installed_at).field(3, "agentVersion", out.agent_version);
  return r.fault();
}

}  // namespace

std::expected<std::vector<ServerProfile>, std::string> parse_servers(std::string_view bytes) {
  auto doc = json::parse_strict(bytes);
  if (!doc) return std::unexpected(doc.error().text());
  // Valid JSON that is not an array, such as an object, is rejected with a type error at the root.
  if (!doc->is_array())
    return std::unexpected(json::fault_at(bytes, {}, json::invalid_type(*doc, "a sequence")).text());
  std::vector<ServerProfile> out;
  out.reserve(doc->size());
  for (std::size_t i = 0; i < doc->size(); ++i) {
    ServerProfile p;
    // The first bad element fails the whole parse, so no partial list is ever returned.
    if (auto f = read_profile((*doc)[i], {json::PathItem::element(i)}, p))
      return std::unexpected(json::fault_at(bytes, f->path, std::move(f->message)).text());
    out.push_back(std::move(p));
  }
  return out;
}

std::expected<ServersStore, ServersStoreError> load_servers(const std::filesystem::path& config_dir) {
  ServersStore store{config_dir / "servers.json", {}};
  auto bytes = read_file_capped(store.path, kServersFileCap);
  if (!bytes) {
    // A missing file is the normal first start: the list is empty with its path set, so the first
    // save creates the file.
    if (bytes.error() == std::errc::no_such_file_or_directory) return store;
    return std::unexpected(ServersStoreError::from_io(bytes.error()));
  }
  auto parsed = parse_servers(*bytes);
  if (parsed) {
    store.servers = std::move(*parsed);
    return store;
  }
  // Only a parse failure moves the file aside; read errors returned earlier leave it in place.
  auto moved = move_damaged_aside(store.path);
  std::fputs(fmt::format("список серверов {} не читается ({}); отложен как {}, начинаем с пустого\n",
                         store.path.string(), parsed.error(), debug_moved_path(moved))
                 .c_str(),
             stderr);
  return store;
}

Json server_profile_to_json(const ServerProfile& p) {
  Json target = Json::object();
  target["host"] = p.target.host;
  target["port"] = p.target.port;
  target["user"] = p.target.user;
  Json v = Json::object();
  v["id"] = p.id;
  v["target"] = std::move(target);
  v["installedAt"] = p.installed_at;
  v["agentVersion"] = p.agent_version;
  return v;
}

std::expected<std::string, ServersStoreError> server_profile_json(const ServerProfile& p) {
  return json::to_compact(server_profile_to_json(p));
}

std::expected<void, ServersStoreError> save_servers(const ServersStore& store) {
  Json list = Json::array();
  for (const auto& p : store.servers) list.push_back(server_profile_to_json(p));
  if (auto w = write_atomic(store.path, json::to_pretty(list)); !w)
    return std::unexpected(ServersStoreError::from_io(w.error()));
  return {};
}

std::uint64_t seconds_since_epoch_now() {
  auto since = std::chrono::system_clock::now().time_since_epoch();
  // A clock set before the epoch gives 0 instead of a negative count wrapped to a huge unsigned
  // value.
  return since.count() < 0
             ? 0
             : static_cast<std::uint64_t>(std::chrono::duration_cast<std::chrono::seconds>(since).count());
}

std::expected<void, ServersStoreError> upsert_server(ServersStore& store, ServerProfile profile) {
  auto it = std::find_if(store.servers.begin(), store.servers.end(),
                         [&](const ServerProfile& p) { return p.id == profile.id; });
  // Matching is by id alone, and only the first match is replaced.
  if (it != store.servers.end()) *it = std::move(profile);
  else store.servers.push_back(std::move(profile));
  return save_servers(store);
}

}  // namespace qv
