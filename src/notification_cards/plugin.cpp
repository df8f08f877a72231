/*
 * Wires the notification history and the cards queue into the app as a plug-in. setup checks the
 * options, opens the locked history store and registers the shared states and a desktop activation
 * handler; dispatch then runs each page command on the runtime. History commands answer only the
 * main window and card commands only the cards window, each reading its arguments before checking
 * the caller. A save writes the history first and then makes the cards queue follow it, and
 * desktop delivery runs under the Host lock.
 */
#include "notification_cards/plugin.hpp"

#include <cstdio>
#include <cstdlib>

#include "notification_cards/caller_guard.hpp"
#include "shell/main_thread.hpp"
#include "state/dirs.hpp"

namespace qv::notification_cards {

namespace {

constexpr std::string_view kMainWindow = "main";

std::unexpected<Rejection> reject(NoticeError e) { return reject_text(std::string(error_text(e))); }

bool has_any(std::string_view text, std::string_view chars) { return text.find_first_of(chars) != text.npos; }

// Reads the arguments in order, then checks the caller: a bad argument is
// reported before a wrong window.
#define QV_TRY_ARG(var, type, key) \
  auto var = call.arg<type>(key);  \
  if (!var) return std::unexpected(var.error())

}  // namespace

// The page must be non-empty, hold no backslash or colon, and split on "/" into non-empty segments
// other than "..": "cards/index.html" passes, while "/cards", "a//b" and "a/../b" fail. The label
// must be one plain name, as it becomes a directory.
std::expected<void, NoticeError> check_options(const Options& options) {
  const auto& page = options.page;
  if (page.empty() || has_any(page, "\\:")) return std::unexpected(NoticeError::InvalidConfiguration);
  std::size_t start = 0;
  for (;;) {
    auto end = page.find('/', start);
    auto segment = std::string_view(page).substr(start, end == page.npos ? page.npos : end - start);
    if (segment.empty() || segment == "..") return std::unexpected(NoticeError::InvalidConfiguration);
    if (end == page.npos) break;
    start = end + 1;
  }
  const auto& label = options.label;
  if (label.empty() || label == ".." || has_any(label, "/:\\"))
    return std::unexpected(NoticeError::InvalidConfiguration);
  return {};
}

std::expected<LoadedHistory, NoticeError> save_blocking(shell::AppHandle& app, HostState& host, CardsState& cards,
                                                        std::uint64_t revision, const Document& document) {
  // Two layers fail apart: an empty outer result means the Host lock is broken, while the inner
  // one carries the error store_document gave.
  auto stored = host.with([&](Host& h) { return store_document(h, revision, document); });
  if (!stored) return std::unexpected(NoticeError::StorageUnavailable);
  if (!*stored) return std::unexpected(stored->error());
  // The history is saved; a queue that cannot follow only warns the page.
  if (auto followed = follow_saved_history(app, cards, (*stored)->document); !followed) {
    std::fprintf(stderr, "notification presentation: %s\n", std::string(error_text(followed.error())).c_str());
    try {
      // The warning goes only to the main window; a failure to send it is ignored, as the save
      // itself succeeded.
      app.emit_to(kMainWindow, "vds-notification-warning", Json("deliveryUnavailable"));
    } catch (...) {
    }
  }
  return std::move(**stored);
}

std::expected<std::string, NoticeError> deliver_blocking(HostState& host, shell::bus::NotificationState* desktop,
                                                         std::string_view id) {
  // The lock stays held across the desktop call, so one id is never submitted twice.
  auto r = host.with([&](Host& h) -> std::expected<std::string, NoticeError> {
    if (h.invalid) return std::unexpected(NoticeError::InvalidHistory);
    const Notice* notice = nullptr;
    for (const auto& n : h.document.history)
      if (n.id == id) {
        notice = &n;
        break;
      }
    if (!notice) return std::unexpected(NoticeError::UnknownNotice);
    // Do-not-disturb or a channel other than External answers "suppressed" as a success, not an
    // error.
    if (h.document.dnd || notice->channel != NoticeChannel::External) return std::string("suppressed");
    if (h.delivered.contains(id)) return std::string("suppressed");
    if (!desktop) return std::unexpected(NoticeError::DeliveryUnavailable);
    shell::bus::DesktopNotification n{notice->title, notice->body.value_or(""), Json::object()};
    n.extra["vdsNoticeId"] = std::string(id);
    // The id is marked only after the desktop accepts it, so a failed show can be retried.
    if (!desktop->show(n)) return std::unexpected(NoticeError::DeliveryUnavailable);
    mark_delivered(h, id);
    return std::string("submitted");
  });
  // A throw from the desktop call also lands here: it marks the Host lock broken for good, and
  // every later history command fails.
  if (!r) return std::unexpected(NoticeError::StorageUnavailable);
  return std::move(*r);
}

bool bring_main_forward(shell::AppHandle& app) {
  if (!app.window_exists(kMainWindow)) return false;
  try {
    app.window_unminimize(kMainWindow);
    app.window_show(kMainWindow);
    app.window_focus(kMainWindow);
  } catch (...) {
    return false;
  }
  return true;
}

bool emit_notice_open(shell::AppHandle& app, std::string_view id) {
  try {
    app.emit("vds-notification-open", Json(std::string(id)));
  } catch (...) {
    return false;
  }
  return true;
}

void on_notification_activated(shell::AppHandle& app, HostState& host, const Json& activation) {
  // A pointer of object keys only: looking it up in any document never throws.
  static const Json::json_pointer pointer("/notification/extra/vdsNoticeId");
  // Activations of other notifications lack this key and are ignored.
  if (!activation.contains(pointer)) return;
  const Json& value = activation.at(pointer);
  if (!value.is_string()) return;
  std::string id = value.get<std::string>();
  // A broken Host lock or an id no longer saved is ignored without a word.
  auto known = host.with([&](Host& h) { return find_notice(h.document.history, id); });
  if (!known || !*known) return;
  if (!app.window_exists(kMainWindow)) return;
  // Failures can only be logged, as an activation has no caller to answer.
  if (!bring_main_forward(app) || !emit_notice_open(app, id))
    std::fprintf(stderr, "notification activation: deliveryUnavailable\n");
}

VdsNotifications::VdsNotifications(Options options, std::shared_ptr<Runtime> runtime)
    : options_(std::move(options)),
      runtime_(std::move(runtime)) {}

std::expected<void, std::string> VdsNotifications::setup(shell::AppHandle& app) {
  shell::expect_main_thread();
  if (auto ok = check_options(options_); !ok) return std::unexpected(std::string(error_text(ok.error())));
  app_ = &app;
  // The cards state and options are registered before the store opens, so they stay registered
  // even when setup fails later.
  cards_ = std::make_shared<CardsState>(Cards{});
  app.states().manage(cards_);
  app.states().manage(std::make_shared<Options>(options_));
  auto data_dir = app_data_dir();
  if (!data_dir) return std::unexpected(data_dir.error());
  auto store = open_history_store(*data_dir / options_.label / "history.json");
  if (!store) return std::unexpected(std::string(error_text(store.error())));
  host_ = std::make_shared<HostState>(std::move(*store));
  app.states().manage(host_);

  desktop_ = app.states().get<shell::bus::NotificationState>();
  if (!desktop_) {
    std::fprintf(stderr, "vds-notifications: the notification plug-in must be registered before it\n");
    // Aborts rather than run without a desktop, since the notification plug-in must already be
    // registered.
    std::abort();
  }
  desktop_->add_activation_handler(
      [app = app_, host = host_](const Json& activation) { on_notification_activated(*app, *host, activation); });
  return {};
}

bool VdsNotifications::dispatch(const Call& call, std::function<void(Answer)> respond) {
  shell::expect_main_thread();
  using Body = Answer (VdsNotifications::*)(const Call&);
  struct Route {
    std::string_view name;
    Body body;
    NoticeError failure;  // the answer when the task itself fails
  };
  static constexpr Route kRoutes[] = {
      {"load", &VdsNotifications::load, NoticeError::StorageUnavailable},
      {"save", &VdsNotifications::save, NoticeError::StorageUnavailable},
      {"deliver", &VdsNotifications::deliver, NoticeError::DeliveryUnavailable},
      {"notification_cards_snapshot", &VdsNotifications::cards_snapshot_command, NoticeError::DeliveryUnavailable},
      {"notification_cards_present", &VdsNotifications::cards_present, NoticeError::DeliveryUnavailable},
      {"notification_cards_dismiss", &VdsNotifications::cards_dismiss, NoticeError::DeliveryUnavailable},
      {"notification_cards_open", &VdsNotifications::cards_open, NoticeError::DeliveryUnavailable},
  };
  // Answered at once on the main thread rather than spawned like the other routes.
  if (call.command() == "exit_after_flush") {
    respond(exit_after_flush(call));
    return true;
  }
  for (const auto& route : kRoutes) {
    if (route.name != call.command()) continue;
    // The call is copied and the responder moved into the task; `this` is captured raw, so the
    // plug-in must outlive each spawned task.
    runtime_->spawn([this, call, respond = std::move(respond), route] {
      Answer answer;
      try {
        answer = (this->*route.body)(call);
      } catch (...) {
        // Any exception from a command answers with that route's fixed failure instead of reaching
        // the runtime.
        answer = reject(route.failure);
      }
      respond(std::move(answer));
    });
    return true;
  }
  // An unknown command is left to other handlers.
  return false;
}

Answer VdsNotifications::load(const Call& call) {
  if (auto ok = authorize_caller(*app_, call.window(), kMainWindow); !ok) return reject(ok.error());
  auto snapshot = host_->with([](Host& h) { return snapshot_history(h); });
  if (!snapshot) return reject(NoticeError::StorageUnavailable);
  // Outer failure is a broken lock; inner is an invalid history.
  if (!*snapshot) return reject(snapshot->error());
  return loaded_history_json(**snapshot);
}

Answer VdsNotifications::save(const Call& call) {
  QV_TRY_ARG(revision, std::uint64_t, "revision");
  QV_TRY_ARG(value, Json, "document");
  auto document = read_document(*value);
  // A shape that read_document rejects is an argument error and is reported before the caller
  // check; the document rules are applied later by store_document.
  if (!document) return std::unexpected(call.argument_error("document", "not a notification history document"));
  if (auto ok = authorize_caller(*app_, call.window(), kMainWindow); !ok) return reject(ok.error());
  auto saved = save_blocking(*app_, *host_, *cards_, *revision, *document);
  if (!saved) return reject(saved.error());
  return loaded_history_json(*saved);
}

Answer VdsNotifications::deliver(const Call& call) {
  QV_TRY_ARG(id, std::string, "id");
  if (auto ok = authorize_caller(*app_, call.window(), kMainWindow); !ok) return reject(ok.error());
  auto answer = deliver_blocking(*host_, desktop_.get(), *id);
  if (!answer) return reject(answer.error());
  return Json(*answer);
}

Answer VdsNotifications::exit_after_flush(const Call& call) {
  if (auto ok = authorize_caller(*app_, call.window(), kMainWindow); !ok) return reject(ok.error());
  app_->request_exit(0);
  return Json(nullptr);
}

Answer VdsNotifications::cards_snapshot_command(const Call& call) {
  if (auto ok = authorize_caller(*app_, call.window(), kCardsWindow); !ok) return reject(ok.error());
  auto snapshot = cards_snapshot(*cards_);
  if (!snapshot) return reject(snapshot.error());
  return cards_snapshot_json(*snapshot);
}

Answer VdsNotifications::cards_present(const Call& call) {
  QV_TRY_ARG(revision, std::uint64_t, "revision");
  QV_TRY_ARG(height, double, "height");
  if (auto ok = authorize_caller(*app_, call.window(), kCardsWindow); !ok) return reject(ok.error());
  // Compare and clear under one hold: the queue cleared is the one the page saw.
  auto cleared = cards_->with([&](Cards& c) {
    // If the page saw revision 5 but a new card has raised it to 6, nothing is cleared and the new
    // card stays; the answer is still null.
    if (c.items.empty() || c.revision != *revision) return false;
    c.items.clear();
    ++c.revision;
    return true;
  });
  // Only a broken Cards lock fails here; an unchanged queue is not an error.
  if (!cleared) return reject(NoticeError::DeliveryUnavailable);
  if (*cleared)
    if (auto ok = refresh_overlay(*app_, *cards_); !ok) return reject(ok.error());
  return Json(nullptr);
}

Answer VdsNotifications::cards_dismiss(const Call& call) {
  QV_TRY_ARG(id, std::string, "id");
  if (auto ok = authorize_caller(*app_, call.window(), kCardsWindow); !ok) return reject(ok.error());
  if (auto ok = remove_card(*app_, *cards_, *id); !ok) return reject(ok.error());
  return Json(nullptr);
}

Answer VdsNotifications::cards_open(const Call& call) {
  QV_TRY_ARG(id, std::string, "id");
  if (auto ok = authorize_caller(*app_, call.window(), kCardsWindow); !ok) return reject(ok.error());
  auto snapshot = cards_snapshot(*cards_);
  if (!snapshot) return reject(snapshot.error());
  bool queued = false;
  // The id must be in the current queue, so the cards window can open only notices it has been
  // shown.
  for (const auto& n : snapshot->items) queued = queued || n.id == *id;
  if (!queued) return reject(NoticeError::Unauthorized);
  // The card is removed only after the main window is forward and told to open it; on failure it
  // stays queued.
  if (!bring_main_forward(*app_) || !emit_notice_open(*app_, *id)) return reject(NoticeError::DeliveryUnavailable);
  if (auto ok = remove_card(*app_, *cards_, *id); !ok) return reject(ok.error());
  return Json(nullptr);
}

}  // namespace qv::notification_cards
