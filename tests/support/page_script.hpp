#pragma once
// Scripts that drive a page through its bridge, shared by the in-process GUI
// tests and the tests of the real program.
#include <string>

#include <nlohmann/json.hpp>

namespace qv::test {

// An async function body: invoke(cmd, args) through the page API, answered as
// {ok: true, value} or {ok: false, error}. `args_js` is a script expression.
inline std::string invoke_script(const std::string& cmd, const std::string& args_js) {
  return "try { return {ok: true, value: await window.__QUORVEL__.invoke(" + nlohmann::json(cmd).dump() + ", " +
         args_js + ")}; } catch (e) { return {ok: false, error: e}; }";
}

// true once the page has loaded and the page API is in place
inline constexpr const char* kPageReadyScript =
    "return document.readyState === 'complete' && typeof window.__QUORVEL__ === 'object';";

}  // namespace qv::test
