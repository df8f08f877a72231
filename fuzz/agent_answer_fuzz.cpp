// The agent client's reading of an HTTP answer on any bytes, and what the
// commands read from its body. An answer it accepts, sent again with the same
// status and body, must read the same; the body is valid UTF-8.
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "agent_client/agent_client.hpp"
#include "base/utf8.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  auto reply = qv::parse_agent_answer(std::string_view(reinterpret_cast<const char*>(data), size));
  if (!reply) return 0;
  const std::string_view body = reply->body.view();
  if (!qv::is_valid_utf8(body)) std::abort();
  auto again =
      qv::parse_agent_answer("HTTP/1.1 " + std::to_string(reply->status) + " R\r\nA: b\r\n\r\n" + std::string(body));
  if (!again || again->status != reply->status || again->body.view() != body) std::abort();
  (void)qv::agent_version_error(qv::parse_agent_version(body));
  (void)qv::parse_entry_code_answer(reply->status, body);
  return 0;
}
