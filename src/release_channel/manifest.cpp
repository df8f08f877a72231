/*
 * Turns manifest bytes into an UpdateManifest. A strict JSON read comes first, then a record
 * reader takes version, notesUrl and binaries, and read_binaries fills the target map entry by
 * entry. Any fault, from the reader or from a binary entry, becomes one error text that carries
 * its position in the bytes.
 */
#include "release_channel/manifest.hpp"

#include "json/record.hpp"
#include "json/strict_reader.hpp"

namespace qv {

namespace {

using json::DecodeFault;
using json::JsonPath;
using json::PathItem;

// Stops at the first bad entry, so out may already hold the entries read before it. A later equal
// key replaces an earlier one.
std::optional<DecodeFault> read_binaries(const Json& v, const JsonPath& path, std::map<std::string, BinaryRef>& out) {
  if (!v.is_object()) return DecodeFault{json::invalid_type(v, "a map"), path};
  for (const auto& [key, value] : v.items()) {
    JsonPath at = path;
    at.push_back(PathItem::member(key));
    json::RecordReader r(value, std::move(at), "struct BinaryRef", 2);
    BinaryRef ref;
    r.field(0, "url", ref.url).field(1, "sha256", ref.sha256);
    if (r.fault()) return r.fault();
    out.insert_or_assign(key, std::move(ref));
  }
  return std::nullopt;
}

}  // namespace

std::expected<UpdateManifest, std::string> parse_manifest(std::string_view bytes) {
  // The target map keeps the later of two equal keys; every record key must be unique.
  json::ReadOptions options;
  options.last_wins_at = [](const JsonPath& p) {
    return p == JsonPath{PathItem::member("binaries")} || p == JsonPath{PathItem::element(2)};
  };
  auto doc = json::parse_strict(bytes, options);
  if (!doc) return std::unexpected(doc.error().text());

  UpdateManifest m;
  json::RecordReader r(*doc, {}, "struct UpdateManifest", 3);
  r.field(0, "version", m.version).field(1, "notesUrl", m.notes_url);
  if (const Json* b = r.nested(2, "binaries"))
    if (auto f = read_binaries(*b, r.path_of(2, "binaries"), m.binaries)) r.fail(std::move(*f));
  if (const auto& f = r.fault()) return std::unexpected(json::fault_at(bytes, f->path, f->message).text());
  return m;
}

}  // namespace qv
