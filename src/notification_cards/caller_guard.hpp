#pragma once
#include <expected>
#include <string_view>

#include "notification_cards/errors.hpp"
#include "shell/app_handle.hpp"

namespace qv::notification_cards {

// Whether `url` is one of the two origins the shell serves the embedded pages under.
bool is_embedded_page_origin(std::string_view url);

// Passes only a call from the window labelled exactly `expected_label` whose
// webview shows an embedded page; "unauthorized" otherwise.
// any thread (asks the main thread for the URL)
std::expected<void, NoticeError> authorize_caller(shell::AppHandle& app, std::string_view window_label,
                                                  std::string_view expected_label);

}  // namespace qv::notification_cards
