#include <brotli/decode.h>
#include <fmt/format.h>

#include <memory>

#include "context/asset_table.hpp"

namespace qv::context {

namespace {

const EmbeddedAsset* find(std::string_view path) {
  for (const auto& a : embedded_assets())
    if (a.path == path) return &a;
  return nullptr;
}

std::expected<std::string, std::string> decompress(const EmbeddedAsset& a) {
  using Decoder = std::unique_ptr<BrotliDecoderState, decltype(&BrotliDecoderDestroyInstance)>;
  Decoder d(BrotliDecoderCreateInstance(nullptr, nullptr, nullptr), &BrotliDecoderDestroyInstance);
  if (!d) return std::unexpected(std::string("out of memory"));
  std::string out;
  const uint8_t* in = a.brotli.data();
  size_t in_left = a.brotli.size();
  for (;;) {
    uint8_t buf[16384];
    uint8_t* next = buf;
    size_t out_left = sizeof buf;
    auto r = BrotliDecoderDecompressStream(d.get(), &in_left, &in, &out_left, &next, nullptr);
    out.append(reinterpret_cast<char*>(buf), sizeof buf - out_left);
    if (r == BROTLI_DECODER_RESULT_SUCCESS) return out;
    if (r == BROTLI_DECODER_RESULT_ERROR || (r == BROTLI_DECODER_RESULT_NEEDS_MORE_INPUT && in_left == 0))
      return std::unexpected(fmt::format("asset {} is damaged", a.path));
  }
}

}  // namespace

std::expected<ServedAsset, std::string> serve_asset(std::string_view url_path) {
  std::string p(url_path);
  if (p.empty() || p.front() != '/') p.insert(p.begin(), '/');
  const EmbeddedAsset* a = find(p);
  if (!a) a = find(p + ".html");
  if (!a) a = find((p.back() == '/' ? p.substr(0, p.size() - 1) : p) + "/index.html");
  if (!a) a = find("/index.html");
  if (!a) return std::unexpected(fmt::format("asset not found: {}", url_path));
  auto bytes = decompress(*a);
  if (!bytes) return std::unexpected(bytes.error());
  return ServedAsset{std::string(a->path), std::string(a->content_type), std::move(*bytes)};
}

}  // namespace qv::context
