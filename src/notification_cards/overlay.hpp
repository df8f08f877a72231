#pragma once
// The queue of notification cards for the cards window, and how it follows
// the saved history.
#include <cstdint>
#include <deque>
#include <expected>
#include <string_view>
#include <vector>

#include "json/json.hpp"
#include "notification_cards/document.hpp"
#include "notification_cards/guarded.hpp"
#include "shell/app_handle.hpp"

namespace qv::notification_cards {

inline constexpr std::string_view kCardsWindow = "vds-notification-cards";
inline constexpr std::string_view kCardsEvent = "vds-notification-cards";

struct Cards {
  std::deque<Notice> items;  // front is the oldest; ids may repeat
  std::uint64_t revision = 0;
};

using CardsState = Guarded<Cards>;

struct CardsSnapshot {
  std::uint64_t revision = 0;
  std::vector<Notice> items;
};

Json cards_snapshot_json(const CardsSnapshot& snapshot);

// any thread; none of these holds the Cards lock across an emit
std::expected<CardsSnapshot, NoticeError> cards_snapshot(CardsState& cards);
std::expected<void, NoticeError> refresh_overlay(shell::AppHandle& app, CardsState& cards);
std::expected<void, NoticeError> remove_card(shell::AppHandle& app, CardsState& cards, std::string_view id);

// Replaces `card` by the saved notice with its id; false when there is none.
bool refresh_card(const std::vector<Notice>& saved, Notice& card);

// After a save: empties the queue under do-not-disturb, else keeps only the
// cards still saved (updated), raises the revision and refreshes.
std::expected<void, NoticeError> follow_saved_history(shell::AppHandle& app, CardsState& cards, const Document& saved);

}  // namespace qv::notification_cards
