/*
 * Keeps the queue of cards for the cards window and pushes it there. Every change runs under the
 * Cards lock, raises the revision and then calls refresh_overlay, which takes a fresh copy and
 * emits it after the lock is released. A broken Cards lock is reported as DeliveryUnavailable.
 */
#include "notification_cards/overlay.hpp"

#include <algorithm>

namespace qv::notification_cards {

Json cards_snapshot_json(const CardsSnapshot& snapshot) {
  Json items = Json::array();
  for (const auto& n : snapshot.items) items.push_back(notice_json(n));
  Json j = Json::object();
  j["revision"] = snapshot.revision;
  j["items"] = std::move(items);
  return j;
}

std::expected<CardsSnapshot, NoticeError> cards_snapshot(CardsState& cards) {
  // The deque is copied into a vector inside the lock, so the emit works on a copy and never holds
  // the lock.
  auto copy = cards.with([](Cards& c) { return CardsSnapshot{c.revision, {c.items.begin(), c.items.end()}}; });
  if (!copy) return std::unexpected(NoticeError::DeliveryUnavailable);
  return std::move(*copy);
}

std::expected<void, NoticeError> refresh_overlay(shell::AppHandle& app, CardsState& cards) {
  auto snapshot = cards_snapshot(cards);
  if (!snapshot) return std::unexpected(snapshot.error());
  // An open cards window must never be told to show an empty queue.
  if (snapshot->items.empty() && app.window_exists(kCardsWindow))
    return std::unexpected(NoticeError::DeliveryUnavailable);
  try {
    // A throwing emit becomes DeliveryUnavailable; the queue change made before it stays.
    app.emit_to(kCardsWindow, kCardsEvent, cards_snapshot_json(*snapshot));
  } catch (...) {
    return std::unexpected(NoticeError::DeliveryUnavailable);
  }
  return {};
}

std::expected<void, NoticeError> remove_card(shell::AppHandle& app, CardsState& cards, std::string_view id) {
  auto changed = cards.with([&](Cards& c) {
    std::erase_if(c.items, [&](const Notice& n) { return n.id == id; });
    // The revision rises even when no card had this id, so a page holding the old revision can no
    // longer clear the queue.
    ++c.revision;
    return true;
  });
  if (!changed) return std::unexpected(NoticeError::DeliveryUnavailable);
  return refresh_overlay(app, cards);
}

bool refresh_card(const std::vector<Notice>& saved, Notice& card) {
  auto it = std::find_if(saved.begin(), saved.end(), [&](const Notice& n) { return n.id == card.id; });
  if (it == saved.end()) return false;
  // The whole card is replaced, so its title, status, read flag and every other field follow the
  // saved notice.
  card = *it;
  return true;
}

std::expected<void, NoticeError> follow_saved_history(shell::AppHandle& app, CardsState& cards, const Document& saved) {
  auto changed = cards.with([&](Cards& c) {
    // Under do-not-disturb every card goes; otherwise each card is updated from the saved notice
    // or erased when that id is no longer saved.
    if (saved.dnd) c.items.clear();
    else std::erase_if(c.items, [&](Notice& card) { return !refresh_card(saved.history, card); });
    ++c.revision;
    return true;
  });
  if (!changed) return std::unexpected(NoticeError::DeliveryUnavailable);
  return refresh_overlay(app, cards);
}

}  // namespace qv::notification_cards
