// The page bridge: one call from a page's top frame through the invoke key,
// the permission table and the command, to exactly one answer.
#include <fmt/format.h>
#include <sodium.h>

#include <atomic>
#include <cstring>

#include "context/permissions.hpp"
#include "json/strict_reader.hpp"
#include "json/wipe.hpp"
#include "json/writer.hpp"
#include "shell/app_core.hpp"
#include "shell/main_thread.hpp"

namespace qv::shell {

namespace {

// Larger messages are refused before parsing; no page sends anything near it.
constexpr std::size_t kMaxMessageBytes = 16 * 1024 * 1024;

// Holds one page call's WebKit reply and JS context with references of its own, and sends exactly
// one answer: the first answer wins, later ones are dropped, and if it is destroyed unanswered it
// sends a rejection itself.
class Reply {
 public:
  // Both the reply and the context get a new reference here; they are released on the main thread
  // once the answer has been returned, not in the destructor.
  Reply(std::weak_ptr<App> app, std::string window, WebKitScriptMessageReply* reply, JSCContext* context)
      : app_(std::move(app)),
        window_(std::move(window)),
        reply_(webkit_script_message_reply_ref(reply)),
        context_(JSC_CONTEXT(g_object_ref(context))) {}

  // This runs when the last Responder copy goes away without answering, so the page's promise
  // still settles instead of hanging.
  ~Reply() {
    if (!answered_.load()) answer(reject_text("the command ended without an answer"));
  }

  // any thread
  void answer(Answer a) {
    // exchange makes the check and the set one atomic step, so two threads answering at once
    // produce a single reply and the other returns without touching the pointers.
    if (answered_.exchange(true)) return;
    // The page script reads this shape: a command answering 5 sends {"ok":true,"value":5}, a
    // failure sends {"ok":false,"error":...}.
    Json out = Json::object();
    out["ok"] = a.has_value();
    if (a) out["value"] = std::move(*a);
    else out["error"] = std::move(a.error());
    std::string text = json::to_compact(out);
    // The pointers move into the main-thread task and the members are cleared, so the task's
    // handles become their only owners.
    auto* reply = reply_;
    auto* context = context_;
    reply_ = nullptr;
    context_ = nullptr;
    // answer() may run on any thread, but WebKit objects are only used on the main thread.
    run_on_main([app = app_, window = window_, reply, context, text = std::move(text)] {
      // Channel messages sent before the answer reach the page before it.
      if (auto a = app.lock()) core_of(*a).flush_outbox();
      GObjectPtr<JSCContext> owned_context(context);
      CHandle<WebKitScriptMessageReply, webkit_script_message_reply_unref> owned_reply(reply);
      GObjectPtr<JSCValue> v(jsc_value_new_string(context, text.c_str()));
      webkit_script_message_reply_return_value(reply, v.get());
    });
  }

 private:
  // Weak, so a pending reply does not keep the App alive; if it is gone, the outbox flush is
  // skipped but the answer still goes back.
  std::weak_ptr<App> app_;
  std::string window_;
  WebKitScriptMessageReply* reply_;
  JSCContext* context_;
  std::atomic<bool> answered_{false};
};

// Each Responder copy shares the Reply, so it lives until the last copy is destroyed, which is
// when the unanswered fallback fires.
Responder make_responder(std::shared_ptr<Reply> reply) {
  return [reply = std::move(reply)](Answer a) { reply->answer(std::move(a)); };
}

struct Message {
  std::string cmd;
  Json args;
};

// The text of a call as WebKit hands it over, zeroed before it is freed: it
// may carry a password.
struct MessageText {
  // jsc_value_to_string allocates a fresh buffer; its length is taken once so the destructor
  // zeroes all of it. A null result gives size 0 and an empty view.
  explicit MessageText(JSCValue* value) : raw(jsc_value_to_string(value)), size(raw ? std::strlen(raw) : 0) {}
  ~MessageText() {
    if (raw) sodium_memzero(raw, size);
    g_free(raw);
  }
  MessageText(const MessageText&) = delete;
  MessageText& operator=(const MessageText&) = delete;
  std::string_view view() const { return {raw ? raw : "", size}; }

  gchar* raw;
  std::size_t size;
};

// The parsed message; whatever is not handed on is wiped with it.
struct WipedJson {
  // Whatever strings remain in the tree (the key, the command name, args not moved out) are wiped
  // on every return path, early errors included.
  ~WipedJson() { json::wipe_strings(value); }
  Json value;
};

// Checks in order: a JS string, at most kMaxMessageBytes, strict JSON, an object, the window's
// invoke key, a string "cmd", and no field besides key, cmd and args. Missing args become an empty
// object.
std::expected<Message, std::string> read_message(JSCValue* value, std::string_view key) {
  if (!jsc_value_is_string(value)) return std::unexpected(std::string("invalid call message: not a text"));
  MessageText text(value);
  if (text.size > kMaxMessageBytes)
    return std::unexpected(fmt::format("invalid call message: larger than {} bytes", kMaxMessageBytes));
  json::ReadOptions options;
  options.scrub = true;
  auto parsed = json::parse_strict(text.view(), options);
  if (!parsed) return std::unexpected("invalid call message: " + parsed.error().text());
  WipedJson message{std::move(*parsed)};
  Json& m = message.value;
  if (!m.is_object()) return std::unexpected(std::string("invalid call message: not an object"));
  auto k = m.find("key");
  // The lengths are compared first because sodium_memcmp needs equal-length buffers; the byte
  // comparison then takes the same time wherever the first difference lies.
  if (k == m.end() || !k->is_string() || k->get_ref<const std::string&>().size() != key.size() ||
      sodium_memcmp(k->get_ref<const std::string&>().data(), key.data(), key.size()) != 0)
    return std::unexpected(std::string("invalid call message: missing or wrong invoke key"));
  auto c = m.find("cmd");
  if (c == m.end() || !c->is_string()) return std::unexpected(std::string("invalid call message: no command name"));
  // For example {"key":...,"cmd":"x","extra":1} is refused with "unknown field `extra`".
  for (auto& [name, v] : m.items())
    if (name != "key" && name != "cmd" && name != "args")
      return std::unexpected(fmt::format("invalid call message: unknown field `{}`", name));
  // The command name is copied and args are moved out, so only what the caller receives leaves the
  // wiped tree.
  Message out{c->get<std::string>(), Json::object()};
  if (auto a = m.find("args"); a != m.end()) out.args = std::move(*a);
  return out;
}

// Picks by suffix, first match wins: "/index.html" gives text/html, while "/f.woff" matches no
// entry (".woff2" is longer) and gives application/octet-stream.
std::string content_type_for(std::string_view path) {
  static constexpr std::pair<std::string_view, std::string_view> kTypes[] = {
      {".html", "text/html"},   {".js", "text/javascript"}, {".mjs", "text/javascript"}, {".css", "text/css"},
      {".woff2", "font/woff2"}, {".svg", "image/svg+xml"},  {".txt", "text/plain"},      {".json", "application/json"},
      {".png", "image/png"},    {".ico", "image/x-icon"}};
  for (auto [ext, type] : kTypes)
    if (path.ends_with(ext)) return std::string(type);
  return "application/octet-stream";
}

}  // namespace

// Every path below answers through the responder exactly once. The call is validated, checked
// against the permission table with the top frame's current URL, then routed:
// "plugin:<name>|<command>" goes to a built-in family or a plug-in, anything else to the
// application's invoke handler.
void handle_page_message(App::Core& core, Window& window, JSCValue* value, WebKitScriptMessageReply* reply) {
  expect_main_thread();
  auto r = std::make_shared<Reply>(core.self, window.label, reply, jsc_value_get_context(value));
  Responder respond = make_responder(r);
  // Dropping the local reference leaves the Responder as the only owner, so an unanswered call is
  // rejected as soon as its last copy goes.
  r.reset();

  auto message = read_message(value, window.invoke_key.view());
  if (!message) return respond(reject_text(message.error()));
  const std::string& cmd = message->cmd;

  const char* uri = webkit_web_view_get_uri(window.view);
  context::PageOrigin origin;
  origin.url = uri ? uri : "";
  // Requiring the "/" after kLocalOrigin means a URL that only begins with the same characters,
  // such as a longer host name, does not count as local.
  origin.local = g_str_has_prefix(origin.url.c_str(), (std::string(kLocalOrigin) + "/").c_str());
  if (!core.context.permissions.allows(cmd, window.label, origin))
    return respond(reject_text(context::acl_rejection(cmd)));

  auto app = core.self.lock();
  if (!app) return respond(reject_text("application is gone"));
  constexpr std::string_view kPrefix = "plugin:";
  if (std::string_view(cmd).starts_with(kPrefix)) {
    std::string_view rest = std::string_view(cmd).substr(kPrefix.size());
    // For "plugin:window|show" rest is "window|show", giving plugin "window" and command "show";
    // without a bar the call is not found.
    auto bar = rest.find('|');
    if (bar == std::string_view::npos) return respond(reject_text(fmt::format("Command {} not found", cmd)));
    std::string_view plugin = rest.substr(0, bar);
    std::string command(rest.substr(bar + 1));
    Call call(command, window.label, std::move(message->args), core.states, app);
    // The built-in families are tried before the plug-in list, so a plug-in with one of these
    // names is never reached.
    if (plugin == "event" || plugin == "window" || plugin == "app") {
      if (!builtin_command(core, window, plugin, call, respond))
        respond(reject_text(fmt::format("Command {} not found", command)));
      return;
    }
    for (auto& p : core.plugins) {
      if (p->name() != plugin) continue;
      if (!p->dispatch(call, respond)) respond(reject_text(fmt::format("Command {} not found", command)));
      return;
    }
    return respond(reject_text(fmt::format("plugin {} not found", plugin)));
  }

  Call call(cmd, window.label, std::move(message->args), core.states, app);
  // With no invoke handler, or one that returns false, the page gets "Command <cmd> not found".
  if (!core.invoke || !core.invoke(std::move(call), respond))
    respond(reject_text(fmt::format("Command {} not found", cmd)));
}

// One trailing slash is stripped and the path percent-decoded before the asset source is asked:
// "/a%20b.css/" becomes "/a b.css". Any failure finishes the request with G_IO_ERROR_NOT_FOUND.
void serve_scheme_request(App::Core& core, WebKitURISchemeRequest* request) {
  expect_main_thread();
  const char* raw = webkit_uri_scheme_request_get_path(request);
  std::string path = raw ? raw : "";
  std::string trimmed = path;
  if (!trimmed.empty() && trimmed.back() == '/') trimmed.pop_back();
  // An invalid escape or an escaped NUL gives no path at all.
  GCharPtr decoded(g_uri_unescape_string(trimmed.c_str(), nullptr));
  std::expected<context::ServedAsset, std::string> asset =
      decoded ? core.assets(std::string_view(decoded.get()))
              : std::unexpected(fmt::format("asset not found: {}", path));
  if (!asset) {
    GErrorPtr e(g_error_new_literal(G_IO_ERROR, G_IO_ERROR_NOT_FOUND, asset.error().c_str()));
    webkit_uri_scheme_request_finish_error(request, e.get());
    return;
  }
  // The bytes move into a heap string owned by the GBytes; its free function deletes the string
  // when the last reference drops, so the stream can outlive this call.
  auto* bytes_owner = new std::string(std::move(asset->bytes));
  GBytesPtr bytes(g_bytes_new_with_free_func(
      bytes_owner->data(), bytes_owner->size(), [](gpointer p) { delete static_cast<std::string*>(p); }, bytes_owner));
  GObjectPtr<GInputStream> stream(g_memory_input_stream_new_from_bytes(bytes.get()));
  GObjectPtr<WebKitURISchemeResponse> owned_response(
      webkit_uri_scheme_response_new(stream.get(), static_cast<gint64>(g_bytes_get_size(bytes.get()))));
  WebKitURISchemeResponse* response = owned_response.get();
  webkit_uri_scheme_response_set_status(response, 200, "OK");
  // A content type supplied by the asset source wins; otherwise it is chosen from the asset path's
  // suffix.
  std::string type = asset->content_type.empty() ? content_type_for(asset->path) : asset->content_type;
  webkit_uri_scheme_response_set_content_type(response, type.c_str());
  SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
  soup_message_headers_append(headers, "Content-Type", type.c_str());
  // The content security policy is sent only with HTML documents.
  if (asset->path.ends_with(".html"))
    soup_message_headers_append(headers, "Content-Security-Policy", core.policy.c_str());
  webkit_uri_scheme_response_set_http_headers(response, headers);
  webkit_uri_scheme_request_finish_with_response(request, response);
}

}  // namespace qv::shell
