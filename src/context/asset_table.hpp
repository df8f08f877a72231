#pragma once
// The pages compiled into the program, each stored Brotli-compressed under its
// URL path.
#include <cstddef>
#include <expected>
#include <span>
#include <string>
#include <string_view>

namespace qv::context {

struct EmbeddedAsset {
  std::string_view path;          // URL path, e.g. "/index.html"
  std::string_view content_type;  // e.g. "text/html", "text/javascript"
  std::span<const unsigned char> brotli;
};

// Every stored entry.
std::span<const EmbeddedAsset> embedded_assets();

// CSP source tokens ("'sha256-…'") for the scripts of the pages, added to script-src.
std::span<const std::string_view> script_hashes();

struct ServedAsset {
  std::string path;  // the table entry that answered
  std::string content_type;
  std::string bytes;  // decompressed
};

// Serves a request path of the embedded-page scheme. The path loses one
// trailing "/" and is percent-decoded; an empty one means "index.html". The
// table is searched for the path, then path + ".html", path + "/index.html",
// and last "index.html"; an entry that fails to decode counts as missing.
// "asset not found: {path}" when even that fails.
std::expected<ServedAsset, std::string> serve_asset(std::string_view url_path);

// The same over another table (tests).
std::expected<ServedAsset, std::string> serve_asset(std::span<const EmbeddedAsset> table, std::string_view url_path);

}  // namespace qv::context
