#include "state/openssh_key.hpp"

#include <gtest/gtest.h>
#include <sodium.h>
#include <sys/stat.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "state/device_key.hpp"
#include "support/files.hpp"
#include "support/process.hpp"

namespace qv {
namespace {

namespace fs = std::filesystem;
using test::run_process;

fs::path temp_dir() { return test::temp_dir("openssh"); }

// A private key file as ssh-keygen reads it (it refuses keys others can read).
fs::path key_file(std::string_view text, const char* name = "key") {
  fs::path p = temp_dir() / name;
  test::write_file(p, text, 0600);
  return p;
}

std::string generate(const char* type, const std::string& comment, const char* name = "generated") {
  fs::path p = temp_dir() / name;
  fs::remove(p);
  fs::remove(p.string() + ".pub");
  auto r = run_process({"ssh-keygen", "-q", "-t", type, "-N", "", "-C", comment, "-f", p.string()});
  EXPECT_EQ(r.exit_code, 0) << r.err;
  return test::slurp(p);
}

// Test-side reading and writing of the wire format, independent of the code under test.
struct Wire {
  std::string bytes;
  Wire& u32(std::uint32_t v) {
    for (int s = 24; s >= 0; s -= 8) bytes += static_cast<char>(v >> s);
    return *this;
  }
  Wire& str(std::string_view s) {
    u32(static_cast<std::uint32_t>(s.size()));
    bytes += s;
    return *this;
  }
  Wire& raw(std::string_view s) {
    bytes += s;
    return *this;
  }
};

std::string b64(std::string_view bin) {
  std::string out(sodium_base64_ENCODED_LEN(bin.size(), sodium_base64_VARIANT_ORIGINAL), '\0');
  sodium_bin2base64(out.data(), out.size(), reinterpret_cast<const unsigned char*>(bin.data()), bin.size(),
                    sodium_base64_VARIANT_ORIGINAL);
  out.resize(out.size() - 1);
  return out;
}

std::string armour(std::string_view bin, std::string_view eol = "\n", std::size_t width = 70) {
  std::string text = "-----BEGIN OPENSSH PRIVATE KEY-----" + std::string(eol);
  std::string enc = b64(bin);
  for (std::size_t i = 0; i < enc.size(); i += width) text += enc.substr(i, width) + std::string(eol);
  return text + "-----END OPENSSH PRIVATE KEY-----" + std::string(eol);
}

std::string unarmour(std::string_view text) {
  std::string body;
  std::istringstream in{std::string(text)};
  for (std::string line; std::getline(in, line);)
    if (!line.starts_with("-----")) body += line;
  std::string bin(body.size(), '\0');
  std::size_t len = 0;
  EXPECT_EQ(sodium_base642bin(reinterpret_cast<unsigned char*>(bin.data()), bin.size(), body.data(), body.size(),
                              nullptr, &len, nullptr, sodium_base64_VARIANT_ORIGINAL),
            0);
  bin.resize(len);
  return bin;
}

struct Reader {
  std::string_view d;
  std::uint32_t u32() {
    std::uint32_t v = 0;
    for (int i = 0; i < 4; ++i) v = v << 8 | static_cast<unsigned char>(d[i]);
    d.remove_prefix(4);
    return v;
  }
  std::string_view str() {
    auto n = u32();
    auto s = d.substr(0, n);
    d.remove_prefix(n);
    return s;
  }
};

// The parts of an unencrypted one-key Ed25519 file.
struct Ed25519Parts {
  std::uint32_t check;
  std::array<unsigned char, 32> seed;
  std::string public_key;
  std::string comment;
};

Ed25519Parts split(std::string_view text) {
  std::string bin = unarmour(text);
  Reader r{bin};
  r.d.remove_prefix(15);
  r.str(), r.str(), r.str(), r.u32(), r.str();
  Reader p{r.str()};
  Ed25519Parts parts{};
  parts.check = p.u32();
  EXPECT_EQ(p.u32(), parts.check);
  EXPECT_EQ(p.str(), "ssh-ed25519");
  parts.public_key = std::string(p.str());
  auto sk = p.str();
  std::copy(sk.begin(), sk.begin() + 32, parts.seed.begin());
  parts.comment = std::string(p.str());
  return parts;
}

// A key file built field by field, for the faults the reader must find.
struct Layout {
  std::string cipher = "none", kdf = "none", kdf_options;
  std::uint32_t count = 1;
  std::string public_type = "ssh-ed25519";
  std::uint32_t check1 = 7, check2 = 7;
  std::string type = "ssh-ed25519";
  std::string comment = "quorvel@test";
  std::string padding = "auto";
  std::string outer_trailer;

  std::string text() const {
    unsigned char pk[32], sk[64], seed[32] = {1, 2, 3};
    crypto_sign_seed_keypair(pk, sk, seed);
    std::string_view pks(reinterpret_cast<char*>(pk), 32), sks(reinterpret_cast<char*>(sk), 64);
    Wire pub;
    pub.str(public_type).str(pks);
    Wire priv;
    priv.u32(check1).u32(check2).str(type).str(pks).str(sks).str(comment);
    if (padding == "auto") {
      for (char i = 1; priv.bytes.size() % 8; ++i) priv.bytes += i;
    } else {
      priv.raw(padding);
    }
    Wire all;
    all.raw(std::string_view("openssh-key-v1\0", 15)).str(cipher).str(kdf).str(kdf_options).u32(count).str(pub.bytes);
    all.str(priv.bytes).raw(outer_trailer);
    return armour(all.bytes);
  }
};

TEST(OpensshKey, WriterMatchesSshKeygenByteForByte) {
  // Comments of 0 to 8 bytes give every padding length.
  for (std::string comment : {"", "a", "ab", "abc", "abcd", "abcde", "abcdef", "abcdefg", "quorvel@build-01"}) {
    std::string reference = generate("ed25519", comment);
    Ed25519Parts parts = split(reference);
    auto written = openssh::write_ed25519(parts.seed, parts.check, parts.comment);
    ASSERT_TRUE(written);
    EXPECT_EQ(written->view(), reference) << "comment: " << comment;
  }
}

TEST(OpensshKey, WriterDerivesTheRfc8032KeyAndSshKeygenReadsIt) {
  // RFC 8032, section 7.1, test 1.
  std::array<unsigned char, 32> seed{};
  const char* seed_hex = "9d61b19deffd5a60ba844af492ec2cc44449c5697b326919703bac031cae7f60";
  const char* public_hex = "d75a980182b10ab7d54bfed3c964073a0ee172f3daa62325af021a68f707511a";
  sodium_hex2bin(seed.data(), 32, seed_hex, 64, nullptr, nullptr, nullptr);
  std::string public_key(32, '\0');
  sodium_hex2bin(reinterpret_cast<unsigned char*>(public_key.data()), 32, public_hex, 64, nullptr, nullptr, nullptr);

  auto written = openssh::write_ed25519(seed, 0x01020304, "quorvel@rfc");
  ASSERT_TRUE(written);
  std::string text(written->view());
  EXPECT_TRUE(text.starts_with("-----BEGIN OPENSSH PRIVATE KEY-----\n"));
  EXPECT_TRUE(text.ends_with("\n-----END OPENSSH PRIVATE KEY-----\n"));
  std::istringstream lines(text);
  std::string line;
  std::getline(lines, line);
  while (std::getline(lines, line) && !line.starts_with("-----")) EXPECT_LE(line.size(), 70u);
  Ed25519Parts parts = split(text);
  EXPECT_EQ(parts.public_key, public_key);
  EXPECT_EQ(parts.check, 0x01020304u);

  std::string expected_line = "ssh-ed25519 " + b64(Wire().str("ssh-ed25519").str(public_key).bytes) + " quorvel@rfc\n";
  auto y = run_process({"ssh-keygen", "-y", "-f", key_file(text).string()});
  EXPECT_EQ(y.exit_code, 0) << y.err;
  EXPECT_EQ(y.out, expected_line);
}

TEST(OpensshKey, ReaderAcceptsOtherLineEndsAndWidths) {
  Layout base;
  std::string bin = unarmour(base.text());
  for (auto text : {armour(bin, "\r\n"), armour(bin, "\n", 64), armour(bin).substr(0, armour(bin).size() - 1)}) {
    auto layout = openssh::read_layout(text);
    ASSERT_TRUE(layout) << layout.error();
    EXPECT_EQ(layout->comment, "quorvel@test");
    EXPECT_EQ(layout->key_type, "ssh-ed25519");
    EXPECT_EQ(layout->canonical_text.view(), base.text());
  }
}

TEST(OpensshKey, ReaderFindsFaults) {
  auto with = [](auto change) {
    Layout l;
    change(l);
    return l.text();
  };
  std::string good = Layout().text();
  struct Case {
    std::string text;
    const char* error;
  } cases[] = {
      {"", "not an OpenSSH private key: the first line is not -----BEGIN OPENSSH PRIVATE KEY-----"},
      {"not a key", "not an OpenSSH private key: the first line is not -----BEGIN OPENSSH PRIVATE KEY-----"},
      {" " + good, "not an OpenSSH private key: the first line is not -----BEGIN OPENSSH PRIVATE KEY-----"},
      {"-----BEGIN RSA PRIVATE KEY-----\nAAAA\n-----END RSA PRIVATE KEY-----\n",
       "not an OpenSSH private key: the first line is not -----BEGIN OPENSSH PRIVATE KEY-----"},
      {good.substr(0, good.find("-----END")), "the end line -----END OPENSSH PRIVATE KEY----- is missing"},
      {good + "\n", "unexpected text after the end line"},
      {good + "x", "unexpected text after the end line"},
      {"-----BEGIN OPENSSH PRIVATE KEY-----\nAA*A\n-----END OPENSSH PRIVATE KEY-----\n",
       "invalid Base64 in the key text"},
      {"-----BEGIN OPENSSH PRIVATE KEY-----\n" + b64("openssh-key-v2") + "\n-----END OPENSSH PRIVATE KEY-----\n",
       "not an openssh-key-v1 key"},
      {with([](Layout& l) { l.cipher = "aes256-ctr"; }), "the key is encrypted"},
      {with([](Layout& l) { l.kdf = "bcrypt"; }), "the key is encrypted"},
      {with([](Layout& l) { l.count = 2; }), "the text holds 2 keys, expected one"},
      {with([](Layout& l) { l.outer_trailer = "x"; }), "unexpected data after the key"},
      {with([](Layout& l) { l.check2 = 8; }), "the check values differ (wrong passphrase or damaged key)"},
      {with([](Layout& l) { l.public_type = "ssh-rsa"; }), "the private and public key types differ"},
      {with([](Layout& l) { l.type = l.public_type = "ssh-dss"; }), "unsupported key type ssh-dss"},
      {with([](Layout& l) {
         l.padding = std::string("\x01\x02\x04\x04\x05\x06\x07", 7);
         l.comment = "abcdef";
       }),
       "invalid padding"},
      {with([](Layout& l) {
         l.padding = std::string("\x01\x02\x03\x04\x05\x06\x07\x08", 8);
         l.comment = "abcde";
       }),
       "unexpected data after the key"},
      {with([](Layout& l) {
         l.padding = "";
         l.comment = "quorvel@";
       }),
       "the private section is not padded to its block size"},
  };
  for (const auto& c : cases) {
    auto r = openssh::read_layout(c.text);
    ASSERT_FALSE(r) << c.text;
    EXPECT_EQ(r.error(), c.error) << c.text;
  }
}

TEST(OpensshKey, DeviceKeyOfAnyOpensshAlgorithmIsReadWithItsComment) {
  for (const char* type : {"ed25519", "rsa", "ecdsa"}) {
    std::string text = generate(type, std::string("made-elsewhere-") + type);
    auto key = read_device_key(SecretString(text));
    ASSERT_TRUE(key) << type << ": " << key.error().text();
    EXPECT_EQ((*key)->comment(), std::string("made-elsewhere-") + type);
    EXPECT_EQ((*key)->private_key_text().view(), text);
    auto y = run_process({"ssh-keygen", "-y", "-f", (temp_dir() / "generated").string()});
    EXPECT_EQ((*key)->public_key_line() + "\n", y.out);
    auto l = run_process({"ssh-keygen", "-l", "-f", (temp_dir() / "generated").string()});
    EXPECT_NE(l.out.find(" " + (*key)->fingerprint() + " "), std::string::npos) << l.out;
  }
}

TEST(OpensshKey, DeviceKeyRefusesAKeyWhosePublicHalfIsAnother) {
  std::string text = Layout().text();
  std::string bin = unarmour(text);
  // Flip a byte of the outer public key only (its place: magic, three strings, count, blob header).
  std::size_t at = 15 + 8 + 8 + 4 + 4 + 4 + 4 + 11 + 4 + 5;
  bin[at] ^= 1;
  auto key = read_device_key(SecretString(armour(bin)));
  ASSERT_FALSE(key);
  EXPECT_EQ(key.error().kind, DeviceKeyError::Kind::Broken);
}

}  // namespace
}  // namespace qv
