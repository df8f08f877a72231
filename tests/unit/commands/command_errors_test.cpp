/*
 * Checks how each component's error becomes the CommandError a page receives, which is a code plus
 * a Russian text. Per-variant cases pin the SshError codes and texts. Secret-store and device-key
 * failures are shown to convert alike. A generated set of one error per kind is checked against
 * each language's error catalogue. An install failure that wraps an SSH error passes that SSH
 * error's code and text through unchanged.
 */
#include "commands/command_errors.hpp"

#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

#include "json/strict_reader.hpp"
#include "support/files.hpp"

namespace qv {
namespace {

// Each SshError factory fixes one code. Where a factory takes an argument, it is appended to the
// text after a colon, and host_key_mismatch puts the expected fingerprint before the received one.
TEST(SshErrors, EveryVariantHasItsCodeAndText) {
  struct Case {
    SshError e;
    const char* code;
    const char* text;
  } cases[] = {
      {SshError::invalid_target("port"), "SSH_INVALID_TARGET", "неверное поле подключения: port"},
      {SshError::unreachable("connection refused"), "SSH_UNREACHABLE", "сервер недоступен: connection refused"},
      {SshError::timeout(), "SSH_TIMEOUT", "сервер не ответил вовремя"},
      {SshError::host_not_trusted(), "SSH_HOST_NOT_TRUSTED", "сервер ещё не подтверждён пользователем"},
      {SshError::host_key_mismatch("SHA256:old", "SHA256:new"), "SSH_HOST_KEY_MISMATCH",
       "ключ сервера изменился: ожидался SHA256:old, получен SHA256:new"},
      {SshError::auth_failed(), "SSH_AUTH_FAILED", "неверный логин, пароль или ключ"},
      {SshError::key_file("bad"), "SSH_KEY_FILE", "не удалось прочитать ключ: bad"},
      {SshError::session_not_found(), "SSH_SESSION_NOT_FOUND", "сессия не найдена или закрыта"},
      {SshError::protocol("x"), "SSH_PROTOCOL", "ошибка SSH: x"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(to_command_error(c.e), (CommandError{c.code, c.text}));
  }
  // debug() is separate from the page text: it names the variant and quotes each field, here
  // expected "a" and actual "b".
  EXPECT_EQ(SshError::host_key_mismatch("a", "b").debug(), "HostKeyMismatch { expected: \"a\", actual: \"b\" }");
}

TEST(DeviceKeyErrors, SecretFailuresConvertAlike) {
  SecretError s{SecretError::Kind::Access, "locked"};
  DeviceKeyError d{DeviceKeyError::Kind::Access, "locked"};
  // Equal kind and detail give an equal CommandError, whichever of the two error types carries
  // them.
  EXPECT_EQ(to_command_error(s), to_command_error(d));
  EXPECT_EQ(to_command_error(d).code, "SECRET_STORE_ACCESS");
  EXPECT_EQ(to_command_error(SecretError{SecretError::Kind::Unavailable, "no bus"}),
            (CommandError{"SECRET_STORE_UNAVAILABLE", "хранилище секретов недоступно: no bus"}));
  EXPECT_EQ(to_command_error(DeviceKeyError{DeviceKeyError::Kind::Broken, "x"}).code, "DEVICE_KEY_BROKEN");
  EXPECT_EQ(to_command_error(DeviceKeyError{DeviceKeyError::Kind::Random, "x"}).message,
            "не удалось получить случайные данные: x");
}

// Every code a page can receive, one error of each kind of every component.
std::vector<CommandError> every_component_error() {
  std::vector<CommandError> all;
  // Casts each integer from 0 to count minus one to the Kind enum, so each count below is taken as
  // that enum's number of kinds and the errors come in enum order.
  auto each = [&]<class E, class K>(int count, auto make) {
    for (int k = 0; k < count; ++k) all.push_back(to_command_error(E(make(static_cast<K>(k)))));
  };
  each.operator()<SshError, SshError::Kind>(9, [](SshError::Kind k) { return SshError{k, "d", {}, {}}; });
  each.operator()<DeviceKeyError, DeviceKeyError::Kind>(4, [](DeviceKeyError::Kind k) {
    return DeviceKeyError{k, "d"};
  });
  each.operator()<SecretError, SecretError::Kind>(2, [](SecretError::Kind k) { return SecretError{k, "d"}; });
  each.operator()<ServerError, ServerError::Kind>(9, [](ServerError::Kind k) { return ServerError{k, "d"}; });
  each.operator()<ServersStoreError, ServersStoreError::Kind>(2, [](ServersStoreError::Kind k) {
    return ServersStoreError{k, std::make_error_code(std::errc::io_error), "d"};
  });
  each.operator()<InstallError, InstallError::Kind>(11, [](InstallError::Kind k) {
    // Each install error wraps SshError::timeout, so the install kind that forwards its SSH error
    // adds no code that is not already counted.
    return InstallError{k, "d", SshError::timeout()};
  });
  each.operator()<AppearanceFileError, AppearanceFileError::Kind>(2, [](AppearanceFileError::Kind k) {
    return AppearanceFileError{k, "d"};
  });
  return all;
}

// The pages look a code up in their error catalogue; a code missing there shows
// only the generic text. Recovery and appearance failures are shown their own way.
TEST(CommandErrors, EveryCodeIsOneThePagesKnow) {
  const std::set<std::string> shown_elsewhere = {"RECOVERY_FAILED", "APPEARANCE_IO", "APPEARANCE_CORRUPTED"};
  for (const char* language : {"ru", "en"}) {
    // QV_UI_DIR is a compile-time path to the UI sources. For ru the catalogue is
    // main/i18n/ru/errors.json there, and it must parse strictly.
    auto catalogue = json::parse_strict(test::slurp(std::string(QV_UI_DIR "/main/i18n/") + language + "/errors.json"));
    ASSERT_TRUE(catalogue.has_value()) << language;
    std::set<std::string> seen;
    for (const auto& e : every_component_error()) {
      seen.insert(e.code);
      EXPECT_FALSE(e.message.empty()) << e.code;
      EXPECT_TRUE(catalogue->contains(e.code) || shown_elsewhere.contains(e.code)) << language << ": " << e.code;
    }
    // The 39 errors built give only 36 distinct codes, because some kinds share one, as the Access
    // kinds of SecretError and DeviceKeyError do and as the forwarding install kind does with
    // SSH_TIMEOUT.
    EXPECT_EQ(seen.size(), 9u + 4 + 9 + 2 + 10 + 2) << "each kind has a code of its own";
  }
}

TEST(CommandErrors, InstallFailuresOverSshKeepTheSshCodeAndText) {
  // The install error's own detail is left empty; only the nested SshError decides the result.
  InstallError e{InstallError::Kind::Ssh, {}, SshError::host_key_mismatch("SHA256:a", "SHA256:b")};
  EXPECT_EQ(to_command_error(e), to_command_error(SshError::host_key_mismatch("SHA256:a", "SHA256:b")));
}

}  // namespace
}  // namespace qv
