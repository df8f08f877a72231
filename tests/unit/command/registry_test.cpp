/*
 * Checks how CommandRegistry runs named commands: add stores a body under a mode, and invoke looks
 * the name up exactly and returns an Answer holding a Json value or error. Bodies decode their own
 * arguments with Call::arg or Call::channel, and in the guarded command this happens before
 * require_main_window. Decode errors therefore come back as plain strings even from other windows,
 * while the window refusal is a structured object. A recording host captures channel sends so
 * their order and window can be checked, and ManagedState is shown to keep one value per type.
 */
#include "command/registry.hpp"

#include <gtest/gtest.h>

#include <vector>

namespace qv {
namespace {

// Keeps every channel send as an object with id, window and message, in call order; events are
// dropped.
class RecordingHost final : public CommandHost {
 public:
  std::vector<Json> sent;
  void send_on_channel(std::uint64_t id, const std::string& window, const Json& message) override {
    sent.push_back(Json{{"id", id}, {"window", window}, {"message", message}});
  }
  void emit(std::string_view, const Json&) override {}
  void emit_to(std::string_view, std::string_view, const Json&) override {}
};

struct Fixture : ::testing::Test {
  CommandRegistry registry;
  std::shared_ptr<ManagedState> states = std::make_shared<ManagedState>();
  std::shared_ptr<RecordingHost> host = std::make_shared<RecordingHost>();
  // Counts the bodies that got past decoding and the guard, proving that each refusal stops before
  // the body.
  int bodies_run = 0;

  Answer call(std::string name, std::string window, Json args) {
    return registry.invoke(Call(std::move(name), std::move(window), std::move(args), states, host));
  }

  void SetUp() override {
    // count is required and must fit an unsigned 32-bit value. note may be absent but must be a
    // string when present. The body doubles count, so 4 gives 8.
    registry.add("guarded", CommandMode::Task, [this](const Call& c) -> Answer {
      auto count = c.arg<std::uint32_t>("count");
      if (!count) return std::unexpected(count.error());
      auto note = c.arg<std::optional<std::string>>("note");
      if (!note) return std::unexpected(note.error());
      // The guard's error goes out through reject; the tests below show the result is an object
      // whose first key is code.
      if (auto g = require_main_window(c.window()); !g) return reject(g.error());
      ++bodies_run;
      return Json(*count * 2);
    });
  }
};

TEST_F(Fixture, ArgumentsAreDecodedBeforeTheGuardAndTheBody) {
  EXPECT_EQ(call("guarded", "main", Json{{"count", 4}}).value(), 8);

  auto missing = call("guarded", "tray-panel", Json::object());
  EXPECT_EQ(missing.error(), "command guarded missing required key count");
  auto bad = call("guarded", "tray-panel", Json{{"count", "x"}});
  EXPECT_EQ(bad.error(), "invalid args `count` for command `guarded`: invalid type: string \"x\", expected u32");
  auto bad_optional = call("guarded", "main", Json{{"count", 1}, {"note", 3}});
  EXPECT_EQ(bad_optional.error(),
            "invalid args `note` for command `guarded`: invalid type: integer `3`, expected a string");
  // Only the first call reached the body; the two tray-panel calls failed in decoding before the
  // guard could refuse them.
  EXPECT_EQ(bodies_run, 1);
}

TEST_F(Fixture, GuardRefusesEveryWindowButMain) {
  // Labels are matched exactly, so a capital letter or a trailing space makes a label other than
  // main.
  for (const char* label : {"tray-panel", "Main", "main ", "server-a-22"}) {
    auto r = call("guarded", label, Json{{"count", 1}});
    ASSERT_FALSE(r) << label;
    EXPECT_EQ(r.error(), (Json{{"code", "COMMAND_NOT_FOR_PAGE"},
                               {"message", std::string("окно «") + label + "» не может звать команды приложения"}}));
    EXPECT_EQ(r.error().begin().key(), "code");
  }
  EXPECT_EQ(bodies_run, 0);
}

TEST_F(Fixture, UnknownNamesAreMatchedExactly) {
  EXPECT_EQ(call("Guarded", "main", Json::object()).error(), "Command Guarded not found");
  EXPECT_EQ(call("guarded ", "main", Json::object()).error(), "Command guarded  not found");
  // add returns false for a name that is already taken, whatever the mode.
  EXPECT_FALSE(registry.add("guarded", CommandMode::Inline, [](const Call&) -> Answer { return Json(); }));
}

TEST_F(Fixture, ChannelArgumentsReachTheHostInOrder) {
  registry.add("progress", CommandMode::Task, [](const Call& c) -> Answer {
    auto ch = c.channel("onEvent");
    if (!ch) return std::unexpected(ch.error());
    for (int i = 0; i < 3; ++i) ch->send(Json(i));
    return Json(nullptr);
  });
  // A channel argument is an object with a $channel id. Each send reaches the host tagged with
  // that id and the calling window, in the order sent.
  ASSERT_TRUE(call("progress", "main", Json{{"onEvent", {{"$channel", 7}}}}));
  ASSERT_EQ(host->sent.size(), 3u);
  for (int i = 0; i < 3; ++i) EXPECT_EQ(host->sent[i], (Json{{"id", 7}, {"window", "main"}, {"message", i}}));
  // A bare number is refused where a channel is expected.
  EXPECT_EQ(call("progress", "main", Json{{"onEvent", 7}}).error(),
            "invalid args `onEvent` for command `progress`: invalid type: integer `7`, expected a channel");
}

TEST(ManagedStateTest, OnePerTypeFirstStays) {
  ManagedState s;
  // manage keeps the first value for a type and returns false for any later one; get returns null
  // for a type never managed.
  EXPECT_TRUE(s.manage(std::make_shared<int>(1)));
  EXPECT_FALSE(s.manage(std::make_shared<int>(2)));
  EXPECT_EQ(*s.get<int>(), 1);
  EXPECT_EQ(s.get<double>(), nullptr);
}

}  // namespace
}  // namespace qv
