// What access recovery sends to the agent and how it reads the answers.
#include <gtest/gtest.h>

#include <string>

#include "commands/servers/recover_access.hpp"
#include "support/freed_blocks.hpp"

namespace qv {
namespace {

// The head is a fixed HTTP/1.1 request to the loopback address on the given port. Content-Length
// is the size passed in, and no authorization header is sent.
TEST(RecoverRequest, HeadCarriesPortAndLengthAndNoToken) {
  EXPECT_EQ(recover_request_head(40123, 27),
            "POST /api/v1/recover HTTP/1.1\r\nHost: 127.0.0.1:40123\r\nContent-Type: application/json\r\n"
            "Content-Length: 27\r\nConnection: close\r\n\r\n");
}

TEST(RecoverRequest, BodyEscapesThePasswordAsJson) {
  struct Case {
    std::string password, body;
  } cases[] = {
      {"plain", R"({"password":"plain"})"},
      {"a\"b\\c", R"({"password":"a\"b\\c"})"},
      {"пароль ü", "{\"password\":\"пароль ü\"}"},
      {"tab\tline\n\x01", R"({"password":"tab\tline\n\u0001"})"},
      {"", R"({"password":""})"},
  };
  for (const auto& c : cases) {
    SecretString body = recover_request_body(SecretString(c.password));
    EXPECT_EQ(body.view(), c.body) << c.password;
  }
}

// Only an object whose single code field is a string yields that string, even an empty one. Empty
// or non-JSON bodies, arrays, numeric codes, other field names and a repeated code key all fall
// back to SERVER_PASSWORD_WRONG.
TEST(RecoverAnswer, ErrorCodeIsTheAgentsTextCodeOrPasswordWrong) {
  struct Case {
    std::string body, code;
  } cases[] = {
      {R"({"code":"LOCKED_OUT"})", "LOCKED_OUT"},
      {R"({"message":"no","code":"SERVER_PASSWORD_WRONG"})", "SERVER_PASSWORD_WRONG"},
      {R"( {"code":""} )", ""},
      {"", "SERVER_PASSWORD_WRONG"},
      {"Forbidden", "SERVER_PASSWORD_WRONG"},
      {R"(["LOCKED_OUT"])", "SERVER_PASSWORD_WRONG"},
      {R"({"code":403})", "SERVER_PASSWORD_WRONG"},
      {R"({"reason":"LOCKED_OUT"})", "SERVER_PASSWORD_WRONG"},
      {R"({"code":"A","code":"B"})", "SERVER_PASSWORD_WRONG"},
  };
  for (const auto& c : cases) EXPECT_EQ(recover_error_code(c.body), c.code) << c.body;
}

// The token comes from an object's token field, with other fields ignored, or from a one-element
// array. Errors carry the parser's text with line and column; only part of each is pinned, so the
// check looks for a substring.
TEST(RecoverAnswer, TokenIsReadStrictlyWithThePlaceOfAFault) {
  struct Case {
    std::string body, token, error;
  } cases[] = {
      {R"({"token":"abc"})", "abc", ""},
      {R"({"status":"ok","token":"abc","n":[1,2]})", "abc", ""},
      {R"(["abc"])", "abc", ""},
      {R"({"other":"abc"})", "", "missing field `token` at line 1 column 15"},
      {R"({"token":1})", "", "invalid type: integer `1`, expected a string at line 1 column 10"},
      {R"({"token":"a","token":"b"})", "", "duplicate"},
      {R"(["a","b"])", "", "invalid length 2"},
      {"", "", "EOF while parsing a value at line 1 column 1"},
      {"{\"token\":\"abc\"} x", "", "line 1 column"},
  };
  for (const auto& c : cases) {
    auto token = read_recovered_token(c.body);
    if (c.error.empty()) {
      ASSERT_TRUE(token) << c.body << ": " << token.error();
      EXPECT_EQ(token->view(), c.token);
    } else {
      ASSERT_FALSE(token) << c.body;
      EXPECT_NE(token.error().find(c.error), std::string::npos) << c.body << ": " << token.error();
    }
  }
}

// Accepted tokens are 1 to 512 bytes of printable ASCII without space, so '!' through '~' pass.
// Space, tab, CR/LF, DEL, NUL and non-ASCII bytes fail.
TEST(RecoverAnswer, OnlyPrintableAsciiTokensUpTo512BytesAreAccepted) {
  struct Case {
    std::string token;
    bool ok;
  } cases[] = {
      {"a", true},
      {std::string(512, '~'), true},
      {"!#$%&'()*+,-./09:;<=>?@AZ[\\]^_`az{|}~\"", true},
      {"", false},
      {std::string(513, 'a'), false},
      {"two words", false},
      {"line\r\nX-Injected: 1", false},
      {"tab\t", false},
      {"del\x7f", false},
      {"ключ", false},
      {std::string("nul\0x", 5), false},
  };
  for (const auto& c : cases) EXPECT_EQ(acceptable_agent_token(c.token), c.ok) << c.token;
}

// Longer than any buffer a writer or reader starts with, so each one it passes through grows.
std::string marker() {
  std::string s;
  for (int i = 0; i < 6; ++i) s += "Qm4~recovery~secret~";
  return s;
}

TEST(RecoverSecrets, PasswordAndTokenLeaveNoCopyInFreedMemory) {
  const std::string m = marker();
  {
    // The watch is read only after the inner scope has closed, so the password, the body and every
    // buffer grown while building them are already released by then.
    test::FreedBlockWatch watch(m);
    {
      SecretString password;
      // The quote and backslash around the marker force the body builder to escape, so its
      // escaping path is covered too.
      for (std::string_view piece : {std::string_view("\""), std::string_view(m), std::string_view("\\")})
        password.append(piece);
      SecretString body = recover_request_body(password);
      EXPECT_NE(body.view().find(m), std::string_view::npos);
    }
    EXPECT_EQ(watch.hits(), 0u);
  }
  // Both answer shapes are checked, each under its own watch. The object shape has a nested value
  // that the reader must step over.
  for (const std::string& answer : {R"({"token":")" + m + R"(","extra":{"k":[1,2,3]}})", R"([")" + m + R"("])"}) {
    test::FreedBlockWatch watch(m);
    {
      auto token = read_recovered_token(answer);
      ASSERT_TRUE(token) << token.error();
      EXPECT_EQ(token->view(), m);
    }
    EXPECT_EQ(watch.hits(), 0u) << answer;
  }
}

}  // namespace
}  // namespace qv
