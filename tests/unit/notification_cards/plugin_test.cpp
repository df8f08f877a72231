/*
 * Exercises the notification cards plug-in through the fixture: loading and saving history under
 * revision checks, refusals for size and validity, the caller guard, option checks, the
 * cross-process file lock, a simulated full disk, and the card queue commands. Most tests start
 * the plug-ins, issue commands with call, and compare the answers and the files under the data
 * directory. A restart is modelled by stop followed by start, which releases and retakes the lock.
 * The full-disk test forks and runs the save body directly in the child.
 */
#include <sys/resource.h>
#include <sys/wait.h>

#include <csignal>

#include "json/strict_reader.hpp"
#include "notification_cards/caller_guard.hpp"
#include "support/process.hpp"
#include "unit/notification_cards/plugin_fixture.hpp"

namespace qv::test {
namespace {

using nc::NoticeChannel;

// The answer load gives when no history file exists: revision 0 and an empty document.
Json empty_load() {
  return json::parse_strict(R"({"revision":0,"document":{"version":1,"dnd":false,"history":[]}})").value();
}

TEST_F(PluginFixture, FreshStartLoadsEmptyAndCreatesOnlyTheLock) {
  ASSERT_TRUE(start());
  // Loading twice gives the same answer and writes nothing. The directory ends up holding only
  // history.lock, made during set-up.
  EXPECT_EQ(call("load").value(), empty_load());
  EXPECT_EQ(call("load").value(), empty_load());
  std::vector<std::string> files;
  for (auto& e : std::filesystem::directory_iterator(dir)) files.push_back(e.path().filename());
  EXPECT_EQ(files, std::vector<std::string>{"history.lock"});
  // Set-up puts the options into managed state, carrying the label from the default start
  // arguments.
  EXPECT_NE(app->states().get<nc::Options>(), nullptr);
  EXPECT_EQ(app->states().get<nc::Options>()->label, "vek-notifications");
}

TEST_F(PluginFixture, SaveRevisionsAndStoredForm) {
  ASSERT_TRUE(start());
  nc::Document d;
  auto n = notice("a");
  n.body.reset();
  n.kind = nc::NoticeKind::Operation;
  n.status = nc::NoticeStatus::Running;
  n.progress = 50;
  d.history.push_back(n);
  // Saving from revision 0 answers with revision 1 and the stored document.
  auto first = save(0, d);
  ASSERT_TRUE(first) << first.error();
  EXPECT_EQ((*first)["revision"], 1);
  // The file holds exactly what the answer says, absent values as null, 50 as 50.0.
  auto file = slurp(history);
  EXPECT_EQ(file, nc::encode_document(d));
  EXPECT_NE(file.find(R"("body":null)"), std::string::npos);
  EXPECT_NE(file.find(R"("progress":50.0)"), std::string::npos);
  EXPECT_EQ(json::parse_strict(file).value(), (*first)["document"]);
  // The same call again is stale and changes nothing.
  d.dnd = true;
  // The stored revision is now 1, so a save that names 0 is stale.
  EXPECT_EQ(save(0, d).error(), rejected("staleHistory"));
  EXPECT_EQ(slurp(history), file);
  EXPECT_EQ(call("load").value(), *first);
  // A running operation stays running in this process.
  EXPECT_EQ(call("load").value()["document"]["history"][0]["status"], "running");
  // Naming the current revision 1 succeeds and stores dnd=true. After the restart the revision
  // counts from 0 again, and the running operation is read back as interrupted and unread.
  ASSERT_TRUE(save(1, d));
  stop();
  ASSERT_TRUE(start());
  auto loaded = call("load").value();
  EXPECT_EQ(loaded["revision"], 0);
  EXPECT_EQ(loaded["document"]["dnd"], true);
  EXPECT_EQ(loaded["document"]["history"][0]["status"], "interrupted");
  EXPECT_EQ(loaded["document"]["history"][0]["read"], false);
}

TEST_F(PluginFixture, SaveRefusals) {
  ASSERT_TRUE(start());
  nc::Document bad;
  // Two notices sharing the id "x" make the history invalid, and no file is written.
  bad.history = {notice("x"), notice("x")};
  EXPECT_EQ(save(0, bad).error(), rejected("invalidHistory"));
  EXPECT_FALSE(std::filesystem::exists(history));

  // Exactly the cap is saved; one byte more is refused and nothing changes.
  auto at_cap = document_of_size(nc::kMaxHistoryBytes);
  ASSERT_TRUE(save(0, at_cap));
  auto stored = slurp(history);
  EXPECT_EQ(stored.size(), nc::kMaxHistoryBytes);
  auto over = document_of_size(nc::kMaxHistoryBytes + 1);
  EXPECT_EQ(save(1, over).error(), rejected("invalidHistory"));
  EXPECT_EQ(slurp(history), stored);
  EXPECT_EQ(call("load").value()["revision"], 1);

  // A pending file left by a cut-off save is no obstacle; a directory of that name is.
  write_all(dir / "history.pending", "half a docu");
  ASSERT_TRUE(save(1, nc::Document{}));
  EXPECT_FALSE(std::filesystem::exists(dir / "history.pending"));
  std::filesystem::create_directory(dir / "history.pending");
  // A directory at history.pending blocks the write, so the save reports storageUnavailable and
  // history.json keeps the empty document from the previous save.
  EXPECT_EQ(save(2, at_cap).error(), rejected("storageUnavailable"));
  EXPECT_EQ(slurp(history), nc::encode_document(nc::Document{}));
  std::filesystem::remove(dir / "history.pending");
  EXPECT_TRUE(save(2, at_cap)) << "the failed save left the revision alone";
}

// Arguments are validated before the caller is checked. From tray-panel, a missing revision or a
// malformed document yields an error naming that field, and only fully valid arguments reach the
// refusal "unauthorized". A numeric deliver id from main fails without "unauthorized", and a
// present call with no height names "height".
TEST_F(PluginFixture, ArgumentsAreReadBeforeTheCaller) {
  ASSERT_TRUE(start());
  app->set_page("tray-panel", "quorvel://localhost/tray-panel.html");
  auto missing = call("save", Json{{"document", nc::document_json({})}}, "tray-panel");
  ASSERT_FALSE(missing);
  EXPECT_NE(missing.error().get<std::string>().find("revision"), std::string::npos);
  auto bad_doc = call("save", Json{{"revision", 0}, {"document", Json{{"version", 1}}}}, "tray-panel");
  ASSERT_FALSE(bad_doc);
  EXPECT_NE(bad_doc.error().get<std::string>().find("document"), std::string::npos);
  EXPECT_EQ(call("deliver", Json{{"id", 5}}).error().get<std::string>().find("unauthorized"), std::string::npos);
  EXPECT_EQ(call("save", Json{{"revision", 0}, {"document", nc::document_json({})}}, "tray-panel").error(),
            rejected("unauthorized"));
  EXPECT_EQ(call("notification_cards_present", Json{{"revision", 0}}).error().get<std::string>().find("height") !=
                std::string::npos,
            true);
}

// Both the window name and its page origin are checked. "other" is refused despite an accepted
// origin, a development-server origin is refused on main, an embedded origin with port and query
// passes, and a removed window is refused.
TEST_F(PluginFixture, CallerGuard) {
  ASSERT_TRUE(start());
  app->set_page("other", "quorvel://localhost/index.html");
  EXPECT_EQ(call("load", Json::object(), "other").error(), rejected("unauthorized"));
  app->set_page("main", "http://127.0.0.1:5173/");
  EXPECT_EQ(call("load").error(), rejected("unauthorized"));
  app->set_page("main", "https://quorvel.localhost:8443/index.html?x=1");
  EXPECT_TRUE(call("load"));
  app->remove_window("main");
  EXPECT_EQ(call("load").error(), rejected("unauthorized"));

  // The scheme and host compare without regard to case, while port, path, query and fragment are
  // ignored. A host with an extra suffix, other localhost forms, file URLs and non-URLs are
  // rejected.
  const std::pair<const char*, bool> origins[] = {
      {"quorvel://localhost/index.html", true},
      {"QUORVEL://LocalHost/", true},
      {"http://quorvel.localhost/", true},
      {"https://quorvel.localhost:1/a?b#c", true},
      {"quorvel://quorvel.localhost/", false},
      {"http://localhost/", false},
      {"https://localhost/", false},
      {"http://127.0.0.1:1420/", false},
      {"file:///index.html", false},
      {"not a url", false},
      {"http://quorvel.localhost.evil.example/", false},
  };
  for (auto [url, ok] : origins) EXPECT_EQ(nc::is_embedded_page_origin(url), ok) << url;
}

TEST_F(PluginFixture, UnknownCommandIsNotHandledAndExitRequestsCodeZero) {
  ASSERT_TRUE(start());
  // Command names match exactly, so "Load" is not claimed.
  EXPECT_EQ(call("Load").error(), rejected("not handled"));
  // From a window other than main, the exit request is refused and nothing is recorded. From main
  // it answers null and records one exit with code 0.
  EXPECT_EQ(call("exit_after_flush", Json::object(), "other").error(), rejected("unauthorized"));
  EXPECT_TRUE(app->exits().empty());
  EXPECT_EQ(call("exit_after_flush").value(), Json(nullptr));
  EXPECT_EQ(app->exits(), (std::vector<std::optional<int>>{0}));
}

// A history that fails to parse makes load, save and deliver all refuse with invalidHistory. The
// file's bytes survive the stop untouched, and replacing them with a valid encoding lets load
// succeed after a restart.
TEST_F(PluginFixture, DamagedHistoryIsLeftAloneAndRefusedUntilRestart) {
  std::filesystem::create_directories(dir);
  const std::string damaged = R"({"version":1,"dnd":false,"history":[}garbage)";
  write_all(history, damaged);
  ASSERT_TRUE(start());
  EXPECT_EQ(call("load").error(), rejected("invalidHistory"));
  EXPECT_EQ(save(0, nc::Document{}).error(), rejected("invalidHistory"));
  EXPECT_EQ(deliver("a").error(), rejected("invalidHistory"));
  stop();
  EXPECT_EQ(slurp(history), damaged);
  write_all(history, nc::encode_document(nc::Document{}));
  ASSERT_TRUE(start());
  EXPECT_TRUE(call("load"));
}

TEST_F(PluginFixture, OptionsAreChecked) {
  // The page must be non-empty and relative, with no "..", leading or trailing slash, empty
  // segment, backslash or colon; "./" and subdirectories pass. The label must be a single
  // non-empty segment without "..", slash, backslash or colon, though "." passes.
  const std::tuple<const char*, const char*, bool> cases[] = {
      {"notification-cards.html", "vek-notifications", true},
      {"pages/cards.html", ".", true},
      {"./cards.html", "x", true},
      {"", "x", false},
      {"../cards.html", "x", false},
      {"a/../b.html", "x", false},
      {"/cards.html", "x", false},
      {"cards/", "x", false},
      {"a//b", "x", false},
      {"a\\b", "x", false},
      {"c:cards", "x", false},
      {"cards.html", "", false},
      {"cards.html", "..", false},
      {"cards.html", "a/b", false},
      {"cards.html", "a:b", false},
      {"cards.html", "a\\b", false},
  };
  for (auto [page, label, ok] : cases)
    EXPECT_EQ(nc::check_options({page, "", label}).has_value(), ok) << page << " " << label;
  // start surfaces the option check as invalidConfiguration.
  EXPECT_EQ(start({"../x", "Quorvel", "vek-notifications"}).error(), "invalidConfiguration");
}

TEST_F(PluginFixture, LockHeldByAnotherProcess) {
  std::filesystem::create_directories(dir);
  write_all(history, "not even json");
  auto ready = dir / "held";
  // The child shell opens history.lock on descriptor 9, takes a non-blocking flock, touches the
  // ready file only on success, then sleeps while holding the lock.
  ChildProcess holder({"sh", "-c", "exec 9>>\"$0\"; flock -n 9 && touch \"$1\" && exec sleep 30",
                       (dir / "history.lock").string(), ready.string()});
  // Waiting for the ready file guarantees the lock is held before start runs. The non-JSON history
  // is not parsed during set-up, so only the lock decides the result.
  ASSERT_TRUE(eventually([&] { return std::filesystem::exists(ready); }));
  EXPECT_EQ(start().error(), "storageBusy");
  holder.kill();
  // A lock file left behind is reused once nobody holds it.
  EXPECT_TRUE(start());
}

TEST_F(PluginFixture, StorageUnavailableWhenTheDirectoryCannotBeMade) {
  std::filesystem::create_directories(dir.parent_path());
  // A regular file where the directory belongs makes its creation fail. It is removed afterwards.
  write_all(dir, "a file where the directory belongs");
  EXPECT_EQ(start().error(), "storageUnavailable");
  std::filesystem::remove(dir);
}

TEST_F(PluginFixture, FullDiskLeavesNoPendingFileAndTheRevision) {
  ASSERT_TRUE(start());
  ASSERT_TRUE(save(0, nc::Document{}));
  auto before = slurp(history);
  // A child with a file size limit stands in for a full disk.
  pid_t child = fork();
  if (child == 0) {
    std::signal(SIGXFSZ, SIG_IGN);
    rlimit limit{4096, 4096};
    setrlimit(RLIMIT_FSIZE, &limit);
    // Only this thread lives in the child: run the save's body here.
    auto host = app->states().get<nc::HostState>();
    auto cards = app->states().get<nc::CardsState>();
    auto r = nc::save_blocking(*app, *host, *cards, 1, document_of_size(100'000));
    // The child passes only if the save fails with StorageUnavailable, leaves no pending file and
    // keeps revision 1. std::_Exit reports this through the exit code without running destructors
    // or atexit handlers.
    bool ok = !r && r.error() == nc::NoticeError::StorageUnavailable &&
              !std::filesystem::exists(dir / "history.pending") &&
              host->with([](nc::Host& h) { return h.revision; }).value() == 1;
    std::_Exit(ok ? 0 : 1);
  }
  int status = 0;
  waitpid(child, &status, 0);
  // The parent also sees history.json unchanged.
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  EXPECT_EQ(slurp(history), before);
}

TEST_F(PluginFixture, CardCommands) {
  ASSERT_TRUE(start());
  const std::string cards = "vds-notification-cards";
  // The cards window is refused until its page is the cards page.
  EXPECT_EQ(call("notification_cards_snapshot", Json::object(), cards).error(), rejected("unauthorized"));
  app->set_page(cards, "quorvel://localhost/notification-cards.html");
  EXPECT_EQ(call("notification_cards_snapshot", Json::object(), cards).value(),
            json::parse_strict(R"({"revision":0,"items":[]})").value());
  // present answers null and leaves the revision at 0.
  EXPECT_EQ(call("notification_cards_present", Json{{"revision", 0}, {"height", 10.5}}, cards).value(), Json(nullptr));
  EXPECT_EQ(call("notification_cards_snapshot", Json::object(), cards).value()["revision"], 0);
  // open is refused even from the proper cards window, and no app request is recorded.
  EXPECT_EQ(call("notification_cards_open", Json{{"id", "x"}}, cards).error(), rejected("unauthorized"));
  EXPECT_TRUE(app->requests().empty());
  // With the cards window open an empty queue is never sent: the dismissal fails after raising the revision.
  EXPECT_EQ(call("notification_cards_dismiss", Json{{"id", "x"}}, cards).error(), rejected("deliveryUnavailable"));
  EXPECT_EQ(call("notification_cards_snapshot", Json::object(), cards).value()["revision"], 1);
  app->remove_window(cards);
  app->set_page("elsewhere", "quorvel://localhost/notification-cards.html");
  // The right page under a different window name is still refused.
  EXPECT_EQ(call("notification_cards_dismiss", Json{{"id", "x"}}, "elsewhere").error(), rejected("unauthorized"));
  // Without the window the refresh reaches nobody and succeeds.
  app->set_page(cards, "quorvel://localhost/notification-cards.html");
  app->remove_window(cards);
  auto events_before = app->events().size();
  ASSERT_TRUE(save(0, nc::Document{}));
  auto events = app->events();
  // One refresh event is recorded, aimed at the cards window. It carries revision 2, one above the
  // 1 left by the failed dismissal.
  ASSERT_EQ(events.size(), events_before + 1);
  EXPECT_EQ(events.back().event, "vds-notification-cards");
  EXPECT_EQ(events.back().target, cards);
  EXPECT_EQ(events.back().payload, json::parse_strict(R"({"revision":2,"items":[]})").value());
}

TEST_F(PluginFixture, BrokenCardLockOnlyWarns) {
  ASSERT_TRUE(start());
  auto cards = app->states().get<nc::CardsState>();
  ASSERT_TRUE(cards);
  // Throwing inside with leaves with returning a false result. The later save shows the cards lock
  // then fails.
  EXPECT_FALSE(cards->with([](nc::Cards&) -> int { throw std::runtime_error("boom"); }));
  testing::internal::CaptureStderr();
  // The save still succeeds with revision 1. The failed card refresh only writes a line to stderr
  // and sends a warning event to main.
  auto saved = save(0, nc::Document{});
  auto err = testing::internal::GetCapturedStderr();
  ASSERT_TRUE(saved);
  EXPECT_EQ((*saved)["revision"], 1);
  EXPECT_NE(err.find("notification presentation: deliveryUnavailable\n"), std::string::npos);
  auto events = app->events();
  ASSERT_FALSE(events.empty());
  EXPECT_EQ(events.back().event, "vds-notification-warning");
  EXPECT_EQ(events.back().target, "main");
  EXPECT_EQ(events.back().payload, Json("deliveryUnavailable"));
}

TEST_F(PluginFixture, BrokenHostLock) {
  ASSERT_TRUE(start());
  auto host = app->states().get<nc::HostState>();
  ASSERT_TRUE(host);
  // Once the host lock fails, load, save and deliver all answer storageUnavailable.
  EXPECT_FALSE(host->with([](nc::Host&) -> int { throw std::runtime_error("boom"); }));
  EXPECT_EQ(call("load").error(), rejected("storageUnavailable"));
  EXPECT_EQ(save(0, nc::Document{}).error(), rejected("storageUnavailable"));
  EXPECT_EQ(deliver("a").error(), rejected("storageUnavailable"));
}

// Only cards whose id is in the saved history stay, so "gone" is dropped. Their content is taken
// from the saved notice, such as b's new title, and both "a" cards remain, with the revision
// raised to 1. With dnd set the queue empties. remove_card drops every card with the id, so four
// items become two.
TEST(CardQueue, FollowsTheSavedHistory) {
  RecordingApp app;
  auto with_cards = [] {
    nc::Cards c;
    c.items = {notice("a"), notice("gone"), notice("b"), notice("a")};
    return c;
  };
  nc::Document saved;
  saved.history = {notice("b"), notice("a")};
  saved.history[0].title = "new title of b";

  nc::CardsState kept(with_cards());
  ASSERT_TRUE(nc::follow_saved_history(app, kept, saved));
  auto s = nc::cards_snapshot(kept).value();
  EXPECT_EQ(s.revision, 1u);
  ASSERT_EQ(s.items.size(), 3u);
  EXPECT_EQ(s.items[0].id, "a");
  EXPECT_EQ(s.items[1].title, "new title of b");
  EXPECT_EQ(s.items[2].id, "a");

  saved.dnd = true;
  nc::CardsState cleared(with_cards());
  ASSERT_TRUE(nc::follow_saved_history(app, cleared, saved));
  EXPECT_TRUE(nc::cards_snapshot(cleared).value().items.empty());

  nc::CardsState twice(with_cards());
  ASSERT_TRUE(nc::remove_card(app, twice, "a"));
  s = nc::cards_snapshot(twice).value();
  EXPECT_EQ(s.items.size(), 2u);
  EXPECT_EQ(s.revision, 1u);
}

}  // namespace
}  // namespace qv::test
