#pragma once
#include <expected>
#include <optional>
#include <string_view>

#include "state/errors.hpp"
#include "state/secret.hpp"

namespace qv {

// Secrets that outlive a run, found by account name under the application's
// service name. Users hold it as std::shared_ptr<SecretStore>.
class SecretStore {
 public:
  virtual ~SecretStore() = default;
  virtual std::string_view debug_name() const = 0;
  // any thread; none when no entry exists
  virtual std::expected<std::optional<SecretString>, SecretError> get(std::string_view account) = 0;
  // any thread; creates the entry or replaces its value
  virtual std::expected<void, SecretError> set(std::string_view account, const SecretString& value) = 0;
  // any thread; the entry's deletion (an absent entry counts as deleted)
  virtual std::expected<void, SecretError> remove(std::string_view account) = 0;
};

// The desktop's Secret Service on the session bus, service name
// "com.tolvanu.quorvel", attributes "service" and "account". The bus connection
// is attempted once per process, at the first operation; its outcome holds for
// the rest of the run (a run that started without a Secret Service stays
// without secrets until the program is restarted).
class KeyringStore final : public SecretStore {
 public:
  std::string_view debug_name() const override { return "KeyringStore"; }
  std::expected<std::optional<SecretString>, SecretError> get(std::string_view account) override;
  std::expected<void, SecretError> set(std::string_view account, const SecretString& value) override;
  std::expected<void, SecretError> remove(std::string_view account) override;
};

// The text of the Unavailable error of every operation of a run without a Secret Service.
inline constexpr const char* kNoSecretStoreText = "No default store has been set, so cannot search or create entries";

}  // namespace qv
