// server_open: log in with the device key, forward a local port to the agent,
// exchange the token for a one-time entry code and show the agent's page in a
// window of its own.
#include "commands/servers/server_open.hpp"

#include <glib.h>

#include <fmt/format.h>

#include "agent_client/agent_client.hpp"
#include "command/opening.hpp"
#include "commands/command_errors.hpp"
#include "commands/servers/server_commands.hpp"
#include "commands/servers/server_window.hpp"
#include "commands/servers/window_registry.hpp"
#include "ssh/client.hpp"
#include "ssh/known_hosts.hpp"
#include "ssh/ssh_state.hpp"
#include "state/appearance_file.hpp"
#include "state/appearance_values.hpp"
#include "state/device_key.hpp"

namespace qv::json {

// The appearance argument: what the page sent, every absent field at its default.
template <>
struct Decoder<StoredAppearance> {
  static std::expected<StoredAppearance, std::string> decode(const Json& v) {
    auto parsed = parse_appearance_argument(v);
    if (!parsed) return std::unexpected(parsed.error());
    return appearance_with_defaults(*parsed);
  }
};

}  // namespace qv::json

namespace qv {

namespace {

constexpr std::uint16_t kAgentPort = 7447;

std::unexpected<Rejection> server_failure(ServerError e) { return reject(to_command_error(e)); }

// The address as the window gets it: checked and normalised by the URL parser.
std::expected<std::string, ServerError> checked_address(const std::string& text) {
  GError* error = nullptr;
  GUri* uri = g_uri_parse(text.c_str(), G_URI_FLAGS_PARSE_RELAXED, &error);
  if (!uri) {
    std::string why = error ? error->message : "invalid address";
    g_clear_error(&error);
    return std::unexpected(ServerError::window_failed(std::move(why)));
  }
  char* out = g_uri_to_string(uri);
  std::string address = out;
  g_free(out);
  g_uri_unref(uri);
  return address;
}

Answer server_open(const Call& call) {
  auto servers = call.state<ServerState>("servers");
  if (!servers) return std::unexpected(servers.error());
  auto opening = open_main_command<SshState, std::string, StoredAppearance>(call, "ssh", "serverId", "appearance");
  if (!opening) return std::unexpected(opening.error());
  auto& [ssh, id, look] = *opening;
  ServerState& state = **servers;
  auto app = std::dynamic_pointer_cast<shell::AppHandle>(call.host_ptr());

  // An open window is only brought forward: nothing reaches the server. An
  // opening of the same server under way is waited for, so both calls end
  // with its one window.
  WindowClaim claim;
  for (;;) {
    claim = claim_server_window(state, id);
    if (!claim.existing) break;
    if (app && app->window_exists(claim.label)) {
      app->window_show(claim.label);
      app->window_focus(claim.label);
      app->window_hide("main");
      return Json{{"url", nullptr}};
    }
    // Gone a moment ago, before its clean-up ran: this opening makes a new one.
    settle_server_window(state, id, claim.window, false);
  }
  const std::string& label = claim.label;
  const std::uint64_t window = claim.window;
  // Every way out settles the claim: kept once the window is made, given up otherwise.
  bool made = false;
  struct Settle {
    ServerState& state;
    const std::string& id;
    std::uint64_t window;
    const bool& made;
    ~Settle() { settle_server_window(state, id, window, made); }
  } settle{state, id, window, made};

  std::optional<ServerProfile> record;
  {
    std::lock_guard lock(state.servers_lock);
    for (const auto& p : state.servers.servers)
      if (p.id == id) record = p;
  }
  if (!record) return server_failure(ServerError::not_found());

  std::optional<std::string> fingerprint;
  {
    std::lock_guard lock(ssh->known_hosts->lock);
    fingerprint = trusted_fingerprint(ssh->known_hosts->file, known_host_key(record->target));
  }
  if (!fingerprint) return reject(to_command_error(SshError::host_not_trusted()));

  auto stored = state.secrets->get(fmt::format("agent-token:{}", id));
  if (!stored) return reject(to_command_error(stored.error()));
  if (!*stored) return server_failure(ServerError::token_missing());
  const SecretString token = std::move(**stored);

  auto key = load_or_create_device_key(*state.secrets, device_key_comment());
  if (!key) return reject(to_command_error(key.error()));
  auto session = connect_and_authenticate(*ssh->settings, record->target, *fingerprint, device_key_auth(*key));
  key->reset();
  if (!session) return reject(to_command_error(session.error()));
  // From here every way out drops the forward and the last session handle,
  // which ends the connection.
  auto forward = open_tunnel(*session, kAgentPort);
  if (!forward) return reject(to_command_error(forward.error()));
  const std::uint16_t port = (*forward)->local_port();

  auto health = agent_request(port, health_request(port, token.view()).view(), "", state.agent_deadlines);
  if (!health || health->status != 200) return server_failure(ServerError::agent_silent());
  if (auto version = parse_agent_version(health->body.view())) {
    std::lock_guard lock(state.servers_lock);
    for (const auto& p : state.servers.servers) {
      if (p.id != id) continue;
      if (p.agent_version != *version) {
        ServerProfile updated = p;
        updated.agent_version = *version;
        (void)upsert_server(state.servers, std::move(updated));
      }
      break;
    }
  }

  auto entry = agent_request(port, entry_code_request(port, token.view()).view(), "", state.agent_deadlines);
  if (!entry) return server_failure(ServerError::agent_silent());
  auto code = parse_entry_code_answer(entry->status, entry->body.view());
  if (!code) return server_failure(std::move(code.error()));

  const std::string base = fmt::format("http://127.0.0.1:{}", port);
  auto address = checked_address(fmt::format("{}/login?code={}&{}{}", base, *code, appearance_query(look), ""));
  if (!address) return server_failure(std::move(address.error()));
  if (!app) return server_failure(ServerError::window_failed("windows are not available"));

  DesktopTheme main_theme = DesktopTheme::Unknown;
  if (auto theme = app->window_theme("main"))
    main_theme = *theme == shell::WindowTheme::Dark ? DesktopTheme::Dark : DesktopTheme::Light;
  const WindowAppearance window_look =
      window_appearance(state.active_server_path.parent_path(), AppearanceHint{main_theme, std::nullopt});

  std::weak_ptr<shell::AppHandle> weak_app = app;
  std::weak_ptr<ServerState> weak_state = *servers;
  shell::WindowOptions options;
  options.label = label;
  options.url = *address;
  options.title = "Quorvel";
  options.width = 1100;
  options.height = 760;
  options.min_width = 360;
  options.min_height = 560;
  options.decorations = false;
  options.visible = false;
  options.background = colour_text(window_look.background);
  options.allow_navigation = [port](std::string_view url) { return allow_server_navigation(port, url); };
  options.on_page_loaded = [weak_app, label] {
    if (auto a = weak_app.lock()) on_server_page_load(*a, label);
  };
  options.on_destroyed = [weak_app, weak_state, id, window] {
    auto a = weak_app.lock();
    auto s = weak_state.lock();
    if (a && s) on_server_window_destroyed(a, s, id, window);
  };
  if (auto created = app->create_window(options); !created)
    return server_failure(ServerError::window_failed(created.error()));
  made = true;
  if (window_look.theme == Theme::Light) app->window_set_theme(label, shell::WindowTheme::Light);
  if (window_look.theme == Theme::Dark) app->window_set_theme(label, shell::WindowTheme::Dark);

  write_active_server(state.active_server_path, id);

  OpenServer opened;
  opened.local_address = (*forward)->local_address();
  opened.forward = std::move(*forward);
  opened.session = std::move(*session);
  opened.local_port = port;
  opened.window = window;
  OpenServer replaced;
  {
    std::lock_guard lock(state.open_servers_lock);
    auto& slot = state.open_servers[id];
    replaced = std::exchange(slot, std::move(opened));
  }
  // An entry this one replaces ends without a disconnect message: its handles go here.
  return Json{{"url", nullptr}};
}

}  // namespace

void register_server_open_command(CommandRegistry& registry) {
  registry.add("server_open", CommandMode::Task, server_open);
}

}  // namespace qv
