/*
 * Serves files from a table of embedded Brotli-compressed assets by request path. The path is
 * percent-decoded into an entry name. It is then looked up as the exact file, with ".html"
 * appended, as a directory index, and finally as the root index.html. The first candidate that is
 * found and decompresses is answered with its path and content type.
 */
#include <brotli/decode.h>
#include <fmt/format.h>

#include <memory>
#include <optional>

#include "base/handle.hpp"
#include "context/asset_table.hpp"

namespace qv::context {

namespace {

using BrotliDecoder = CHandle<BrotliDecoderState, BrotliDecoderDestroyInstance>;

constexpr std::size_t kDecodeStep = 4096;

int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// A "%" not followed by two hex digits stays as it is.
std::string percent_decode(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  for (std::size_t i = 0; i < s.size(); ++i) {
    // Two characters must follow the "%": "%41" becomes "A", while a "%4" at the end or "%zz" is
    // copied as typed.
    if (s[i] == '%' && i + 2 < s.size()) {
      const int hi = hex_value(s[i + 1]);
      const int lo = hex_value(s[i + 2]);
      if (hi >= 0 && lo >= 0) {
        out.push_back(static_cast<char>(hi * 16 + lo));
        i += 2;
        continue;
      }
    }
    out.push_back(s[i]);
  }
  return out;
}

// The request path as an entry name without its leading "/".
std::string entry_name(std::string_view url_path) {
  // One trailing "/" is dropped, so "/docs/" and "/docs" give the same name, and "/" gives an
  // empty name, which maps to index.html.
  if (!url_path.empty() && url_path.back() == '/') url_path.remove_suffix(1);
  std::string name = percent_decode(url_path);
  if (name.empty()) return "index.html";
  // Only one leading "/" is removed; the candidates add it back.
  if (name.front() == '/') name.erase(0, 1);
  return name;
}

const EmbeddedAsset* find(std::span<const EmbeddedAsset> table, std::string_view key) {
  for (const auto& a : table)
    if (a.path == key) return &a;
  return nullptr;
}

// The whole stream into a fresh buffer; nothing when it is damaged or cut short.
std::optional<std::string> decode(std::span<const unsigned char> stream) {
  BrotliDecoder d(BrotliDecoderCreateInstance(nullptr, nullptr, nullptr));
  if (!d) return std::nullopt;
  std::string out;
  // The buffer starts at the input size rounded up to a multiple of 4096, so 5000 bytes in give
  // 8192 bytes of room; it grows by 4096 whenever it fills.
  out.resize((stream.size() + kDecodeStep - 1) / kDecodeStep * kDecodeStep);
  std::size_t used = 0;
  const uint8_t* in = stream.data();
  std::size_t in_left = stream.size();
  for (;;) {
    if (used == out.size()) out.resize(out.size() + kDecodeStep);
    auto* next = reinterpret_cast<uint8_t*>(out.data()) + used;
    std::size_t out_left = out.size() - used;
    const auto r = BrotliDecoderDecompressStream(d.get(), &in_left, &in, &out_left, &next, nullptr);
    // used counts every byte written so far, taken from the room left after this call.
    used = out.size() - out_left;
    if (r == BROTLI_DECODER_RESULT_SUCCESS) {
      out.resize(used);
      return out;
    }
    // Any other result, including needing more input after the stream has run out, means the
    // stream is damaged or cut short.
    if (r != BROTLI_DECODER_RESULT_NEEDS_MORE_OUTPUT) return std::nullopt;
  }
}

}  // namespace

std::expected<ServedAsset, std::string> serve_asset(std::span<const EmbeddedAsset> table, std::string_view url_path) {
  const std::string name = entry_name(url_path);
  // For example "/about" tries "/about", "/about.html", "/about/index.html", then "/index.html".
  const std::string candidates[] = {"/" + name, "/" + name + ".html", "/" + name + "/index.html", "/index.html"};
  for (const auto& key : candidates) {
    const EmbeddedAsset* a = find(table, key);
    if (!a) continue;
    // An entry that fails to decompress is skipped and the next candidate is tried.
    if (auto bytes = decode(a->brotli))
      return ServedAsset{std::string(a->path), std::string(a->content_type), std::move(*bytes)};
  }
  return std::unexpected(fmt::format("asset not found: {}", name));
}

std::expected<ServedAsset, std::string> serve_asset(std::string_view url_path) {
  return serve_asset(embedded_assets(), url_path);
}

}  // namespace qv::context
