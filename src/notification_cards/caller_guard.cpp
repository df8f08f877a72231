/*
 * Checks that a call comes from the expected window and that its webview shows a page under one of
 * the shell's embedded-page origins.
 */
#include "notification_cards/caller_guard.hpp"

#include <glib.h>

#include <memory>
#include <string>

#include "base/glib_handles.hpp"
#include "shell/page_origin.hpp"

namespace qv::notification_cards {

namespace {

// ASCII-only lowercasing; a null pointer becomes an empty string.
std::string lower_ascii(const char* s) {
  std::string out = s ? s : "";
  for (char& c : out)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return out;
}

}  // namespace

bool is_embedded_page_origin(std::string_view url) {
  std::string text(url);
  gchar* scheme = nullptr;
  gchar* host = nullptr;
  bool split =
      g_uri_split(text.c_str(), G_URI_FLAGS_NONE, &scheme, nullptr, &host, nullptr, nullptr, nullptr, nullptr, nullptr);
  // Owned from here, so both strings are freed on every return, including a failed split.
  GCharPtr owned_scheme(scheme), owned_host(host);
  if (!split) return false;
  std::string s = lower_ascii(scheme), h = lower_ascii(host);
  // The page scheme must name its own host and http or https must name the local host; any other
  // scheme fails.
  if (s == shell::kPageScheme) return h == shell::kPageSchemeHost;
  if (s == "http" || s == "https") return h == shell::kPageLocalHostName;
  return false;
}

std::expected<void, NoticeError> authorize_caller(shell::AppHandle& app, std::string_view window_label,
                                                  std::string_view expected_label) {
  auto url = app.webview_url(window_label);
  // Also fails when the window has no URL.
  if (!url || !is_embedded_page_origin(*url) || window_label != expected_label)
    return std::unexpected(NoticeError::Unauthorized);
  return {};
}

}  // namespace qv::notification_cards
