// The readers of the agent's JSON answers on any body: the entry code, the
// recovered token and the refusal's code. A code or token they accept must be
// valid UTF-8 and read the same from an answer written around it.
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "agent_client/agent_client.hpp"
#include "base/utf8.hpp"
#include "commands/servers/recover_access.hpp"
#include "json/json.hpp"
#include "json/writer.hpp"

namespace {

std::string answer_with(const char* key, std::string_view value) {
  qv::Json object = qv::Json::object();
  object[key] = std::string(value);
  return qv::json::to_compact(object);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view body(reinterpret_cast<const char*>(data), size);

  if (auto code = qv::parse_entry_code_answer(200, body)) {
    if (!qv::is_valid_utf8(*code)) std::abort();
    auto again = qv::parse_entry_code_answer(200, answer_with("code", *code));
    if (!again || *again != *code) std::abort();
  }

  if (auto token = qv::read_recovered_token(body)) {
    if (!qv::is_valid_utf8(token->view())) std::abort();
    auto again = qv::read_recovered_token(answer_with("token", token->view()));
    if (!again || again->view() != token->view()) std::abort();
    (void)qv::acceptable_agent_token(token->view());
  } else {
    (void)token.error().size();
  }

  if (!qv::is_valid_utf8(qv::recover_error_code(body))) std::abort();
  return 0;
}
