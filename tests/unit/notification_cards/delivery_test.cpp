/*
 * Tests how notices from the saved history reach a desktop notification service and how clicks on
 * them come back. The fixture starts the plugin, saves a history document and asks it to deliver a
 * notice by id; a test service records each call it receives and can click, stay silent or answer
 * late. Each notice is submitted at most once, and that mark survives a restart; do-not-disturb,
 * other channels, an unknown id or a missing service never set the mark. Delivery holds a history
 * lock across the service call, so the timing tests check that the call's bound keeps other
 * requests from stalling.
 */
#include <chrono>
#include <thread>

#include "support/notification_service.hpp"
#include "unit/notification_cards/plugin_fixture.hpp"

namespace qv::test {
namespace {

using nc::NoticeChannel;
using namespace std::chrono_literals;

// Three notices that differ only in channel; in these tests only "a", which keeps the default
// channel, is ever submitted, while InApp and None answer "suppressed".
nc::Document three_channels() {
  nc::Document d;
  d.history = {notice("a"), notice("b", NoticeChannel::InApp), notice("c", NoticeChannel::None)};
  return d;
}

class Delivery : public PluginFixture {};

// Ids are matched byte for byte, so "A" and " a" are unknown rather than treated as "a".
TEST_F(Delivery, OnceOnlyAlsoAcrossRestarts) {
  TestNotificationService service;
  ASSERT_TRUE(service.ready());
  ASSERT_TRUE(start());
  ASSERT_TRUE(save(0, three_channels()));
  EXPECT_EQ(deliver("a").value(), Json("submitted"));
  EXPECT_EQ(deliver("a").value(), Json("suppressed"));
  EXPECT_EQ(deliver("b").value(), Json("suppressed"));
  EXPECT_EQ(deliver("c").value(), Json("suppressed"));
  EXPECT_EQ(deliver("A").error(), rejected("unknownNotice"));
  EXPECT_EQ(deliver(" a").error(), rejected("unknownNotice"));
  auto calls = service.calls();
  ASSERT_EQ(calls.size(), 1u);
  EXPECT_EQ(calls[0]["appName"], "Quorvel");
  EXPECT_EQ(calls[0]["summary"], "Title of a");
  EXPECT_EQ(calls[0]["body"], "Body of a");
  EXPECT_EQ(calls[0]["actions"][0], "default");
  // The submitted mark is kept in saved state, so after stop and start the same notice stays
  // suppressed and the service sees no second call.
  stop();
  ASSERT_TRUE(start());
  EXPECT_EQ(deliver("a").value(), Json("suppressed"));
  EXPECT_EQ(service.calls().size(), 1u);
}

TEST_F(Delivery, DoNotDisturbAndForgottenNotices) {
  TestNotificationService service;
  ASSERT_TRUE(service.ready());
  ASSERT_TRUE(start());
  auto d = three_channels();
  // With dnd set, "a" is suppressed without being marked, which is why it still goes out once dnd
  // is cleared.
  d.dnd = true;
  ASSERT_TRUE(save(0, d));
  EXPECT_EQ(deliver("a").value(), Json("suppressed"));
  EXPECT_EQ(deliver("zzz").error(), rejected("unknownNotice"));
  d.dnd = false;
  ASSERT_TRUE(save(1, d));
  EXPECT_EQ(deliver("a").value(), Json("submitted"));
  // A notice the page removed loses its mark: saved again, it goes out again.
  auto without = d;
  without.history.erase(without.history.begin());
  ASSERT_TRUE(save(2, without));
  ASSERT_TRUE(save(3, d));
  EXPECT_EQ(deliver("a").value(), Json("submitted"));
  EXPECT_EQ(service.calls().size(), 2u);
}

// Delivering with no service running fails without marking the notice, so the same id is submitted
// once a service appears.
TEST_F(Delivery, MissingServiceThenRetry) {
  ASSERT_TRUE(start());
  ASSERT_TRUE(save(0, three_channels()));
  EXPECT_EQ(deliver("a").error(), rejected("deliveryUnavailable"));
  TestNotificationService service;
  ASSERT_TRUE(service.ready());
  EXPECT_EQ(deliver("a").value(), Json("submitted"));
  EXPECT_EQ(service.calls().size(), 1u);
}

// With --markup the service takes body markup, so the body is entity-escaped; a notice without a
// body is sent an empty body.
TEST_F(Delivery, BodyTextAndMarkup) {
  nc::Document d;
  d.history = {notice("tags"), notice("none")};
  d.history[0].body = "<b>bold</b> & 'more'";
  d.history[1].body.reset();
  {
    TestNotificationService service({"--markup"});
    ASSERT_TRUE(service.ready());
    ASSERT_TRUE(start());
    ASSERT_TRUE(save(0, d));
    EXPECT_EQ(deliver("tags").value(), Json("submitted"));
    EXPECT_EQ(deliver("none").value(), Json("submitted"));
    auto calls = service.calls();
    ASSERT_EQ(calls.size(), 2u);
    EXPECT_EQ(calls[0]["body"], "&lt;b&gt;bold&lt;/b&gt; &amp; &apos;more&apos;");
    EXPECT_EQ(calls[1]["body"], "");
    stop();
  }
  // Removing the history file clears the submitted marks, so "tags" goes out again to the service
  // without markup, which gets the body unchanged.
  std::filesystem::remove(history);
  TestNotificationService plain;
  ASSERT_TRUE(plain.ready());
  ASSERT_TRUE(start());
  ASSERT_TRUE(save(0, d));
  EXPECT_EQ(deliver("tags").value(), Json("submitted"));
  EXPECT_EQ(plain.calls()[0]["body"], "<b>bold</b> & 'more'");
}

// A click on a delivered notice unminimizes, shows and focuses the main window, then sends
// vds-notification-open with the notice id and no target; two events arrive because the cards
// refresh first.
TEST_F(Delivery, ClickBringsMainForwardWithTheNoticeId) {
  TestNotificationService service;
  ASSERT_TRUE(service.ready());
  ASSERT_TRUE(start());
  auto d = three_channels();
  d.history.push_back(notice("later"));
  ASSERT_TRUE(save(0, d));
  ASSERT_TRUE(deliver("a"));
  ASSERT_TRUE(deliver("later"));
  auto calls = service.calls();
  ASSERT_EQ(calls.size(), 2u);
  service.click(calls[0]["id"]);
  ASSERT_TRUE(eventually([&] { return app->events().size() == 2; }));  // cards refresh, then the open
  EXPECT_EQ(app->requests(), (std::vector<std::string>{"unminimize main", "show main", "focus main"}));
  auto open = app->events().back();
  EXPECT_EQ(open.event, "vds-notification-open");
  EXPECT_EQ(open.target, std::nullopt);
  EXPECT_EQ(open.payload, Json("a"));

  // A notice removed since, or a click without a main window, does nothing.
  d.history.pop_back();
  ASSERT_TRUE(save(1, d));
  auto events = app->events().size();
  service.click(calls[1]["id"]);
  app->remove_window("main");
  service.click(calls[0]["id"]);
  std::this_thread::sleep_for(300ms);
  EXPECT_EQ(app->events().size(), events);
  EXPECT_EQ(app->requests().size(), 3u);
}

TEST_F(Delivery, ClickArrivingWhileADeliveryWaitsForTheServiceStallsNeither) {
  // The click reaches the program before the answer to the next Notify, while
  // that delivery holds the history lock.
  TestNotificationService service({"--click-before-reply"});
  ASSERT_TRUE(service.ready());
  ASSERT_TRUE(start());  // the client waits at most 1 s per call here
  auto d = three_channels();
  d.history.push_back(notice("later"));
  ASSERT_TRUE(save(0, d));
  ASSERT_TRUE(deliver("a"));
  // The second Notify's reply comes after a click; the delivery must finish well under the 1 s
  // call bound, so handling the click cannot be waiting on the lock that delivery holds.
  auto t0 = std::chrono::steady_clock::now();
  auto later = deliver("later");
  EXPECT_LT(std::chrono::steady_clock::now() - t0, 900ms);
  ASSERT_TRUE(later) << later.error().dump();
  EXPECT_EQ(*later, Json("submitted"));
  ASSERT_TRUE(
      eventually([&] { return !app->events().empty() && app->events().back().event == "vds-notification-open"; }));
  EXPECT_EQ(app->events().back().payload, Json("a"));
  EXPECT_EQ(deliver("later").value(), Json("suppressed"));
  EXPECT_EQ(service.calls().size(), 2u);
}

TEST_F(Delivery, ActivationNeedsATextIdAtItsPlace) {
  ASSERT_TRUE(start());
  ASSERT_TRUE(save(0, three_channels()));
  // Activations are given straight to the handler; only notification.extra.vdsNoticeId holding the
  // text id of a known notice counts, and every other shape is ignored without a request.
  auto host = app->states().get<nc::HostState>();
  const Json ignored[] = {
      Json::object(),
      Json{{"notification", {{"extra", {{"vdsNoticeId", 5}}}}}},
      Json{{"notification", {{"extra", Json::object()}}}},
      Json{{"notification", {{"extra", {{"vdsNoticeId", "unknown"}}}}}},
      Json{{"extra", {{"vdsNoticeId", "a"}}}},
  };
  for (const auto& activation : ignored) nc::on_notification_activated(*app, *host, activation);
  EXPECT_TRUE(app->requests().empty());
  nc::on_notification_activated(*app, *host, Json{{"notification", {{"extra", {{"vdsNoticeId", "b"}}}}}});
  EXPECT_EQ(app->requests().size(), 3u);
  EXPECT_EQ(app->events().back().payload, Json("b"));
}

// The silent service never answers Notify, so delivery fails once the call's bound runs out; a
// load sent 100 ms later waits behind the lock, yet both finish under 3 s, and a later load is
// quick again.
TEST_F(Delivery, SilentServiceIsWaitedForBoundedly) {
  TestNotificationService service({"--silent"});
  ASSERT_TRUE(service.ready());
  ASSERT_TRUE(start());  // the client waits at most 1 s per call here
  ASSERT_TRUE(save(0, three_channels()));
  auto t0 = std::chrono::steady_clock::now();
  auto delivering = std::async(std::launch::async, [&] { return deliver("a"); });
  std::this_thread::sleep_for(100ms);
  auto loaded = call("load");
  auto load_done = std::chrono::steady_clock::now() - t0;
  auto delivered = delivering.get();
  auto deliver_done = std::chrono::steady_clock::now() - t0;
  EXPECT_EQ(delivered.error(), rejected("deliveryUnavailable"));
  EXPECT_TRUE(loaded);
  // The history lock is held across the call, never beyond its bound.
  EXPECT_LT(deliver_done, 3s);
  EXPECT_LT(load_done, 3s);
  auto t1 = std::chrono::steady_clock::now();
  EXPECT_TRUE(call("load"));
  EXPECT_LT(std::chrono::steady_clock::now() - t1, 500ms);
}

}  // namespace
}  // namespace qv::test
