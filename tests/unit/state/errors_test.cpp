#include "state/errors.hpp"

#include <gtest/gtest.h>

namespace qv {
namespace {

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
    EXPECT_EQ(ssh_error_to_command_error(c.e), (CommandError{c.code, c.text}));
  }
  EXPECT_EQ(SshError::host_key_mismatch("a", "b").debug(), "HostKeyMismatch { expected: \"a\", actual: \"b\" }");
}

TEST(DeviceKeyErrors, SecretFailuresConvertAlike) {
  SecretError s{SecretError::Kind::Access, "locked"};
  DeviceKeyError d{DeviceKeyError::Kind::Access, "locked"};
  EXPECT_EQ(device_key_error_to_command_error(s), device_key_error_to_command_error(d));
  EXPECT_EQ(device_key_error_to_command_error(d).code, "SECRET_STORE_ACCESS");
  EXPECT_EQ(device_key_error_to_command_error(SecretError{SecretError::Kind::Unavailable, "no bus"}),
            (CommandError{"SECRET_STORE_UNAVAILABLE", "хранилище секретов недоступно: no bus"}));
  EXPECT_EQ(device_key_error_to_command_error(DeviceKeyError{DeviceKeyError::Kind::Broken, "x"}).code,
            "DEVICE_KEY_BROKEN");
  EXPECT_EQ(device_key_error_to_command_error(DeviceKeyError{DeviceKeyError::Kind::Random, "x"}).message,
            "не удалось получить случайные данные: x");
}

}  // namespace
}  // namespace qv
