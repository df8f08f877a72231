#pragma once
#include <sodium.h>

#include <string>
#include <string_view>
#include <utility>

namespace qv {

// Text that is a secret (password, passphrase, token, key material): its whole
// buffer is zeroed before it is released, also when it grows or is reassigned.
// Never put one into a log line or an error text.
class SecretString {
 public:
  SecretString() = default;
  explicit SecretString(std::string_view text) { assign(text); }
  SecretString(const SecretString& o) { assign(o.view()); }
  SecretString(SecretString&& o) noexcept : s_(std::move(o.s_)) { o.wipe(); }
  SecretString& operator=(const SecretString& o) {
    if (this != &o) assign(o.view());
    return *this;
  }
  SecretString& operator=(SecretString&& o) noexcept {
    if (this != &o) {
      wipe();
      s_.swap(o.s_);
    }
    return *this;
  }
  ~SecretString() { wipe(); }

  // Takes over a plain string's buffer, then zeroes what is left in the source.
  static SecretString adopt(std::string& plain) {
    SecretString s(plain);
    sodium_memzero(plain.data(), plain.capacity());
    plain.clear();
    return s;
  }

  void assign(std::string_view text) {
    wipe();
    s_.reserve(text.size() < 31 ? 31 : text.size());
    s_.assign(text.data(), text.size());
  }
  void append(std::string_view text) {
    if (s_.size() + text.size() > s_.capacity()) {
      std::string bigger;
      bigger.reserve((s_.size() + text.size()) * 2);
      bigger.assign(s_);
      wipe();
      s_.swap(bigger);
    }
    s_.append(text);
  }
  void wipe() {
    if (s_.capacity()) sodium_memzero(s_.data(), s_.capacity());
    s_.clear();
  }

  std::string_view view() const { return s_; }
  const char* c_str() const { return s_.c_str(); }
  std::size_t size() const { return s_.size(); }
  bool empty() const { return s_.empty(); }

 private:
  std::string s_;
};

}  // namespace qv
