#include "state/openssh_key.hpp"

#include <sodium.h>

#include <fmt/format.h>
#include <optional>
#include <vector>

namespace qv::openssh {

namespace {

constexpr std::string_view kMagic{"openssh-key-v1\0", 15};
constexpr std::size_t kLineWidth = 70;
// The cipher "none" pads its section to a multiple of 8 bytes.
constexpr std::size_t kBlockSize = 8;

void put_u32(SecretString& out, std::uint32_t v) {
  const char b[4] = {static_cast<char>(v >> 24), static_cast<char>(v >> 16), static_cast<char>(v >> 8),
                     static_cast<char>(v)};
  out.append(std::string_view(b, 4));
}

void put_string(SecretString& out, std::string_view s) {
  put_u32(out, static_cast<std::uint32_t>(s.size()));
  out.append(s);
}

std::string_view bytes_of(const unsigned char* p, std::size_t n) { return {reinterpret_cast<const char*>(p), n}; }

// Zeroes a plain buffer that held key material once it goes out of scope.
struct Wiped {
  std::string s;
  explicit Wiped(std::size_t n) : s(n, '\0') {}
  ~Wiped() { sodium_memzero(s.data(), s.size()); }
};

SecretString armour(std::string_view binary) {
  Wiped b64(sodium_base64_ENCODED_LEN(binary.size(), sodium_base64_VARIANT_ORIGINAL));
  sodium_bin2base64(b64.s.data(), b64.s.size(), reinterpret_cast<const unsigned char*>(binary.data()), binary.size(),
                    sodium_base64_VARIANT_ORIGINAL);
  std::string_view encoded(b64.s.c_str());
  SecretString out;
  out.append(kBeginLine);
  out.append("\n");
  for (std::size_t at = 0; at < encoded.size(); at += kLineWidth) {
    out.append(encoded.substr(at, kLineWidth));
    out.append("\n");
  }
  out.append(kEndLine);
  out.append("\n");
  return out;
}

class WireReader {
 public:
  explicit WireReader(std::string_view data) : data_(data) {}
  std::optional<std::uint32_t> u32() {
    if (data_.size() < 4) return std::nullopt;
    auto b = [&](std::size_t i) { return static_cast<std::uint32_t>(static_cast<unsigned char>(data_[i])); };
    std::uint32_t v = b(0) << 24 | b(1) << 16 | b(2) << 8 | b(3);
    data_.remove_prefix(4);
    return v;
  }
  std::optional<std::string_view> string() {
    auto n = u32();
    if (!n || *n > data_.size()) return std::nullopt;
    auto s = data_.substr(0, *n);
    data_.remove_prefix(*n);
    return s;
  }
  std::string_view rest() const { return data_; }

 private:
  std::string_view data_;
};

// How many length-prefixed fields follow the type name in the private section.
std::optional<int> private_field_count(std::string_view type) {
  if (type == "ssh-ed25519") return 2;                 // public, private||public
  if (type == "ssh-rsa") return 6;                     // n, e, d, iqmp, p, q
  if (type.starts_with("ecdsa-sha2-nistp")) return 3;  // curve, point, scalar
  return std::nullopt;
}

std::expected<SecretString, std::string> base64_body(std::string_view text) {
  std::vector<std::string_view> lines;
  std::size_t at = 0;
  while (at < text.size()) {
    std::size_t nl = text.find('\n', at);
    std::string_view line = text.substr(at, nl == std::string_view::npos ? std::string_view::npos : nl - at);
    if (line.ends_with('\r')) line.remove_suffix(1);
    lines.push_back(line);
    if (nl == std::string_view::npos) break;
    at = nl + 1;
  }
  if (lines.empty() || lines.front() != kBeginLine)
    return std::unexpected(std::string("not an OpenSSH private key: the first line is not ") + std::string(kBeginLine));
  std::size_t end = 1;
  while (end < lines.size() && lines[end] != kEndLine) ++end;
  if (end == lines.size()) return std::unexpected(std::string("the end line ") + std::string(kEndLine) + " is missing");
  if (end + 1 != lines.size()) return std::unexpected(std::string("unexpected text after the end line"));
  SecretString joined;
  for (std::size_t i = 1; i < end; ++i) joined.append(lines[i]);
  return joined;
}

}  // namespace

std::expected<SecretString, std::string> write_ed25519(const std::array<unsigned char, 32>& seed, std::uint32_t check,
                                                       std::string_view comment) {
  if (sodium_init() < 0) return std::unexpected(std::string("the cryptographic library cannot start"));
  unsigned char pk[crypto_sign_PUBLICKEYBYTES];
  unsigned char sk[crypto_sign_SECRETKEYBYTES];  // seed || public key, as the format stores it
  if (crypto_sign_seed_keypair(pk, sk, seed.data()) != 0)
    return std::unexpected(std::string("Ed25519 key derivation failed"));

  SecretString public_blob;
  put_string(public_blob, "ssh-ed25519");
  put_string(public_blob, bytes_of(pk, sizeof pk));

  SecretString section;
  put_u32(section, check);
  put_u32(section, check);
  put_string(section, "ssh-ed25519");
  put_string(section, bytes_of(pk, sizeof pk));
  put_string(section, bytes_of(sk, sizeof sk));
  sodium_memzero(sk, sizeof sk);
  put_string(section, comment);
  for (char pad = 1; section.size() % kBlockSize != 0; ++pad) section.append(std::string_view(&pad, 1));

  SecretString binary;
  binary.append(kMagic);
  put_string(binary, "none");  // cipher
  put_string(binary, "none");  // key derivation
  put_string(binary, "");      // key derivation options
  put_u32(binary, 1);          // number of keys
  put_string(binary, public_blob.view());
  put_string(binary, section.view());
  return armour(binary.view());
}

std::expected<KeyLayout, std::string> read_layout(std::string_view text) {
  auto body = base64_body(text);
  if (!body) return std::unexpected(body.error());
  Wiped decoded(body->size());
  std::size_t decoded_len = 0;
  const char* b64_end = nullptr;
  int rc = sodium_base642bin(reinterpret_cast<unsigned char*>(decoded.s.data()), decoded.s.size(), body->c_str(),
                             body->size(), nullptr, &decoded_len, &b64_end, sodium_base64_VARIANT_ORIGINAL);
  if (rc != 0 || b64_end != body->c_str() + body->size())
    return std::unexpected(std::string("invalid Base64 in the key text"));
  std::string_view binary(decoded.s.data(), decoded_len);

  if (!binary.starts_with(kMagic)) return std::unexpected(std::string("not an openssh-key-v1 key"));
  WireReader outer(binary.substr(kMagic.size()));
  auto cipher = outer.string();
  auto kdf = outer.string();
  auto kdf_options = outer.string();
  auto count = outer.u32();
  if (!cipher || !kdf || !kdf_options || !count) return std::unexpected(std::string("truncated key header"));
  if (*cipher != "none" || *kdf != "none") return std::unexpected(std::string("the key is encrypted"));
  if (*count != 1) return std::unexpected(fmt::format("the text holds {} keys, expected one", *count));
  auto public_blob = outer.string();
  auto section = outer.string();
  if (!public_blob || !section) return std::unexpected(std::string("truncated key"));
  if (!outer.rest().empty()) return std::unexpected(std::string("unexpected data after the key"));
  if (section->size() % kBlockSize != 0)
    return std::unexpected(std::string("the private section is not padded to its block size"));

  WireReader pub(*public_blob);
  auto public_type = pub.string();
  if (!public_type) return std::unexpected(std::string("invalid public key"));

  WireReader priv(*section);
  auto check1 = priv.u32();
  auto check2 = priv.u32();
  if (!check1 || !check2) return std::unexpected(std::string("truncated private section"));
  if (*check1 != *check2)
    return std::unexpected(std::string("the check values differ (wrong passphrase or damaged key)"));
  auto type = priv.string();
  if (!type) return std::unexpected(std::string("truncated private section"));
  if (*type != *public_type) return std::unexpected(std::string("the private and public key types differ"));
  auto fields = private_field_count(*type);
  if (!fields) return std::unexpected(fmt::format("unsupported key type {}", *type));
  std::vector<std::string_view> values;
  for (int i = 0; i < *fields; ++i) {
    auto v = priv.string();
    if (!v) return std::unexpected(std::string("truncated private key"));
    values.push_back(*v);
  }
  if (*type == "ssh-ed25519") {
    auto public_key = pub.string();
    if (!public_key || !pub.rest().empty() || public_key->size() != 32 || values[0] != *public_key ||
        values[1].size() != 64 || values[1].substr(32) != *public_key)
      return std::unexpected(std::string("invalid Ed25519 key"));
  }
  auto comment = priv.string();
  if (!comment) return std::unexpected(std::string("truncated private section"));
  std::string_view padding = priv.rest();
  if (padding.size() >= kBlockSize) return std::unexpected(std::string("unexpected data after the key"));
  for (std::size_t i = 0; i < padding.size(); ++i)
    if (static_cast<std::size_t>(static_cast<unsigned char>(padding[i])) != i + 1)
      return std::unexpected(std::string("invalid padding"));

  KeyLayout layout;
  layout.key_type = std::string(*type);
  layout.public_blob = std::string(*public_blob);
  layout.comment = std::string(*comment);
  layout.canonical_text = armour(binary);
  return layout;
}

}  // namespace qv::openssh
