#pragma once
// The plug-in "vds-notifications": the main page's notification history kept
// in one locked file per user, desktop delivery of external notices with
// activation, and the card queue of the cards window.
#include <expected>
#include <memory>
#include <string>
#include <string_view>

#include "notification_cards/history_store.hpp"
#include "notification_cards/overlay.hpp"
#include "runtime/runtime.hpp"
#include "shell/bus/notifications.hpp"
#include "shell/plugin.hpp"

namespace qv::notification_cards {

inline constexpr std::string_view kPluginName = "vds-notifications";

struct Options {
  std::string page;   // the cards window's page among the embedded pages
  std::string title;  // the cards window's title
  std::string label;  // the plug-in's directory under the application data directory
};

// "invalidConfiguration" for a page or label that could leave their directory.
std::expected<void, NoticeError> check_options(const Options& options);

// Bodies of the commands, callable without the dispatcher; any thread but main.
std::expected<LoadedHistory, NoticeError> save_blocking(shell::AppHandle& app, HostState& host, CardsState& cards,
                                                        std::uint64_t revision, const Document& document);
std::expected<std::string, NoticeError> deliver_blocking(HostState& host, shell::bus::NotificationState* desktop,
                                                         std::string_view id);

// any thread
bool bring_main_forward(shell::AppHandle& app);
bool emit_notice_open(shell::AppHandle& app, std::string_view id);
void on_notification_activated(shell::AppHandle& app, HostState& host, const Json& activation);

class VdsNotifications final : public shell::Plugin {
 public:
  VdsNotifications(Options options, std::shared_ptr<Runtime> runtime);

  std::string_view name() const override { return kPluginName; }
  // main thread, once
  std::expected<void, std::string> setup(shell::AppHandle& app) override;
  // main thread; every command but exit_after_flush answers from a task
  bool dispatch(const Call& call, std::function<void(Answer)> respond) override;

 private:
  Answer load(const Call& call);
  Answer save(const Call& call);
  Answer deliver(const Call& call);
  Answer exit_after_flush(const Call& call);
  Answer cards_snapshot_command(const Call& call);
  Answer cards_present(const Call& call);
  Answer cards_dismiss(const Call& call);
  Answer cards_open(const Call& call);

  Options options_;
  std::shared_ptr<Runtime> runtime_;
  shell::AppHandle* app_ = nullptr;
  std::shared_ptr<HostState> host_;
  std::shared_ptr<CardsState> cards_;
  std::shared_ptr<shell::bus::NotificationState> desktop_;
};

}  // namespace qv::notification_cards
