#include "state/secret_store.hpp"

#include <glib.h>
#include <libsecret/secret.h>

#include <memory>
#include <mutex>
#include <shared_mutex>
#include <string>

#include "base/glib_handles.hpp"
#include "state/dirs.hpp"

namespace qv {

namespace {

using AttributesPtr = GHashTablePtr;
using SecretValuePtr = CHandle<SecretValue, secret_value_unref>;

// Entries are found by service and account alone, whatever schema name an
// entry was stored with (also entries made with secret-tool).
const SecretSchema kSchema = {"com.tolvanu.quorvel.Secret",
                              SECRET_SCHEMA_DONT_MATCH_NAME,
                              {{"service", SECRET_SCHEMA_ATTRIBUTE_STRING},
                               {"account", SECRET_SCHEMA_ATTRIBUTE_STRING},
                               {nullptr, SECRET_SCHEMA_ATTRIBUTE_STRING}},
                              0,
                              nullptr,
                              nullptr,
                              nullptr,
                              nullptr,
                              nullptr,
                              nullptr,
                              nullptr};

// The one connection attempt of the process. It is never torn down: it lives
// until the process ends, so no exit-time destructor races a worker thread.
struct Connection {
  std::shared_mutex lock;
  bool attempted = false;
  SecretService* service = nullptr;  // null: the attempt failed
};

Connection& connection() {
  static Connection* c = new Connection;
  return *c;
}

std::string error_text(const GError* e, std::string_view fallback) {
  return e && e->message ? std::string(e->message) : std::string(fallback);
}

// Runs `op` with the process's Secret Service, connecting first if no attempt was made yet.
template <class Op>
auto with_service(Op op) -> decltype(op(static_cast<SecretService*>(nullptr))) {
  Connection& c = connection();
  {
    std::shared_lock read(c.lock);
    if (c.attempted) {
      if (!c.service) return std::unexpected(SecretError{SecretError::Kind::Unavailable, kNoSecretStoreText});
      return op(c.service);
    }
  }
  {
    std::unique_lock write(c.lock);
    if (!c.attempted) {
      c.attempted = true;
      GError* raw = nullptr;
      // Opening a transfer session proves that a Secret Service answers on the bus.
      c.service = secret_service_get_sync(SECRET_SERVICE_OPEN_SESSION, nullptr, &raw);
      GErrorPtr err(raw);
    }
  }
  std::shared_lock read(c.lock);
  if (!c.service) return std::unexpected(SecretError{SecretError::Kind::Unavailable, kNoSecretStoreText});
  return op(c.service);
}

std::expected<AttributesPtr, SecretError> entry_attributes(std::string_view account) {
  // D-Bus strings must be UTF-8 without NUL; GLib aborts on anything else.
  if (account.find('\0') != std::string_view::npos ||
      !g_utf8_validate(account.data(), static_cast<gssize>(account.size()), nullptr))
    return std::unexpected(SecretError{SecretError::Kind::Access, "the account name is not valid UTF-8 text"});
  AttributesPtr attrs(g_hash_table_new_full(g_str_hash, g_str_equal, g_free, g_free));
  g_hash_table_insert(attrs.get(), g_strdup("service"), g_strdup(kAppIdentifier));
  g_hash_table_insert(attrs.get(), g_strdup("account"), g_strndup(account.data(), account.size()));
  return attrs;
}

SecretError access(const GError* e, std::string_view fallback) {
  return SecretError{SecretError::Kind::Access, error_text(e, fallback)};
}

}  // namespace

std::expected<std::optional<SecretString>, SecretError> KeyringStore::get(std::string_view account) {
  return with_service([&](SecretService* service) -> std::expected<std::optional<SecretString>, SecretError> {
    auto attrs = entry_attributes(account);
    if (!attrs) return std::unexpected(attrs.error());
    GError* raw = nullptr;
    SecretValuePtr value(secret_service_lookup_sync(service, &kSchema, attrs->get(), nullptr, &raw));
    GErrorPtr err(raw);
    if (err) return std::unexpected(access(err.get(), "lookup failed"));
    if (!value) return std::optional<SecretString>{};
    gsize length = 0;
    const gchar* bytes = secret_value_get(value.get(), &length);
    std::string_view text(bytes ? bytes : "", bytes ? length : 0);
    if (text.find('\0') != std::string_view::npos ||
        !g_utf8_validate(text.data(), static_cast<gssize>(text.size()), nullptr))
      return std::unexpected(SecretError{SecretError::Kind::Access, "the stored value is not valid UTF-8 text"});
    return std::optional<SecretString>(SecretString(text));
  });
}

std::expected<void, SecretError> KeyringStore::set(std::string_view account, const SecretString& value) {
  return with_service([&](SecretService* service) -> std::expected<void, SecretError> {
    auto attrs = entry_attributes(account);
    if (!attrs) return std::unexpected(attrs.error());
    // What cannot be read back as text is not stored.
    if (value.view().find('\0') != std::string_view::npos ||
        !g_utf8_validate(value.view().data(), static_cast<gssize>(value.size()), nullptr))
      return std::unexpected(SecretError{SecretError::Kind::Access, "the value is not valid UTF-8 text"});
    SecretValuePtr secret(secret_value_new(value.view().data(), static_cast<gssize>(value.size()), "text/plain"));
    std::string label = std::string(kProductName) + ": " + std::string(account);
    GError* raw = nullptr;
    gboolean ok = secret_service_store_sync(service, &kSchema, attrs->get(), SECRET_COLLECTION_DEFAULT, label.c_str(),
                                            secret.get(), nullptr, &raw);
    GErrorPtr err(raw);
    if (!ok || err) return std::unexpected(access(err.get(), "storing the secret failed"));
    return {};
  });
}

std::expected<void, SecretError> KeyringStore::remove(std::string_view account) {
  return with_service([&](SecretService* service) -> std::expected<void, SecretError> {
    auto attrs = entry_attributes(account);
    if (!attrs) return std::unexpected(attrs.error());
    GError* raw = nullptr;
    // FALSE without an error: nothing matched, which counts as deleted.
    (void)secret_service_clear_sync(service, &kSchema, attrs->get(), nullptr, &raw);
    GErrorPtr err(raw);
    if (err) return std::unexpected(access(err.get(), "deleting the secret failed"));
    return {};
  });
}

}  // namespace qv
