// quorvel-update-sign: writes FILE.sig, the Base64 Ed25519 signature of FILE's
// bytes with the test release key (or, with --other-key, a key nobody trusts).
//   quorvel-update-sign [--other-key] FILE
//   quorvel-update-sign --public-key        (prints the test public key)
#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>

#include "support/test_release_key.hpp"

int main(int argc, char** argv) {
  std::string arg1 = argc > 1 ? argv[1] : "";
  if (arg1 == "--public-key") {
    std::printf("%s\n", qv::test::public_key_base64(qv::test::kTestReleaseSeed).c_str());
    return 0;
  }
  bool other = arg1 == "--other-key";
  int file_arg = other ? 2 : 1;
  if (argc != file_arg + 1) {
    std::fputs("usage: quorvel-update-sign [--other-key] FILE | --public-key\n", stderr);
    return 2;
  }
  std::ifstream in(argv[file_arg], std::ios::binary);
  if (!in) {
    std::fprintf(stderr, "quorvel-update-sign: cannot read %s\n", argv[file_arg]);
    return 1;
  }
  std::stringstream s;
  s << in.rdbuf();
  std::string sig = qv::test::sign_base64(s.str(), other ? qv::test::kOtherSeed : qv::test::kTestReleaseSeed);
  std::ofstream out(std::string(argv[file_arg]) + ".sig", std::ios::binary | std::ios::trunc);
  out << sig << "\n";
  return out ? 0 : 1;
}
