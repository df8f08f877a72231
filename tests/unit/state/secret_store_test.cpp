#include "state/secret_store.hpp"

#include <gtest/gtest.h>

#include <latch>
#include <thread>
#include <vector>

#include "support/process.hpp"

namespace qv {
namespace {

using test::ProcessOptions;
using test::run_process;

// Entries seen from outside the program.
test::ProcessResult lookup(const std::string& account) {
  return run_process({"secret-tool", "lookup", "service", "com.tolvanu.quorvel", "account", account});
}
void store_outside(const std::string& account, const std::string& value) {
  ProcessOptions o;
  o.input = value;
  auto r =
      run_process({"secret-tool", "store", "--label=outside", "service", "com.tolvanu.quorvel", "account", account}, o);
  ASSERT_EQ(r.exit_code, 0) << r.err;
}
int entries_of(const std::string& account) {
  auto r = run_process({"secret-tool", "search", "--all", "service", "com.tolvanu.quorvel", "account", account});
  int n = 0;
  for (std::size_t at = 0; (at = r.err.find("[/", at)) != std::string::npos; ++at) ++n;
  for (std::size_t at = 0; (at = r.out.find("[/", at)) != std::string::npos; ++at) ++n;
  return n;
}

std::optional<std::string> get_text(KeyringStore& store, std::string_view account) {
  auto r = store.get(account);
  EXPECT_TRUE(r) << r.error().text();
  if (!r || !*r) return std::nullopt;
  return std::string((*r)->view());
}

TEST(KeyringStore, StoresReplacesAndDeletesByAccount) {
  KeyringStore store;
  EXPECT_EQ(store.debug_name(), "KeyringStore");
  EXPECT_EQ(get_text(store, "never-set"), std::nullopt);

  ASSERT_TRUE(store.set("agent-token:example.org:22", SecretString("first")));
  ASSERT_TRUE(store.set("agent-token:example.org:22", SecretString("second")));
  EXPECT_EQ(get_text(store, "agent-token:example.org:22"), "second");
  EXPECT_EQ(lookup("agent-token:example.org:22").out, "second");
  EXPECT_EQ(entries_of("agent-token:example.org:22"), 1);
  // Another account is another entry.
  EXPECT_EQ(get_text(store, "agent-token:example.org:2222"), std::nullopt);

  ASSERT_TRUE(store.remove("agent-token:example.org:22"));
  EXPECT_EQ(get_text(store, "agent-token:example.org:22"), std::nullopt);
  EXPECT_NE(lookup("agent-token:example.org:22").exit_code, 0);
  EXPECT_TRUE(store.remove("agent-token:example.org:22"));  // absent: still a success
  EXPECT_TRUE(store.remove("never-set"));
}

TEST(KeyringStore, ReadsWhatWasStoredOutsideAndKeepsTextExact) {
  KeyringStore store;
  store_outside("made-outside", "from an earlier run");
  EXPECT_EQ(get_text(store, "made-outside"), "from an earlier run");
  const std::string unicode = "пароль 🔑\nс переводом строки ";
  ASSERT_TRUE(store.set("unicode", SecretString(unicode)));
  EXPECT_EQ(get_text(store, "unicode"), unicode);
  EXPECT_EQ(lookup("unicode").out, unicode);
}

TEST(KeyringStore, RefusesWhatIsNotText) {
  KeyringStore store;
  store_outside("binary", "\xff\xfe not text");
  auto r = store.get("binary");
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), (SecretError{SecretError::Kind::Access, "the stored value is not valid UTF-8 text"}));

  auto s = store.set("binary", SecretString("\xc3"));
  ASSERT_FALSE(s);
  EXPECT_EQ(s.error().kind, SecretError::Kind::Access);
  EXPECT_EQ(lookup("binary").out, "\xff\xfe not text");  // untouched

  auto a = store.get(
      "bad\xff"
      "account");
  ASSERT_FALSE(a);
  EXPECT_EQ(a.error(), (SecretError{SecretError::Kind::Access, "the account name is not valid UTF-8 text"}));
}

TEST(KeyringStore, ConcurrentOperationsFromManyThreads) {
  KeyringStore store;
  constexpr int kThreads = 8;
  std::latch start(kThreads);
  std::vector<std::thread> threads;
  std::vector<int> failures(kThreads, 0);
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      start.arrive_and_wait();
      std::string account = "thread-" + std::to_string(t);
      for (int i = 0; i < 10; ++i) {
        std::string value = account + "/" + std::to_string(i);
        bool stored = store.set(account, SecretString(value)).has_value();
        auto got = store.get(account);
        if (!stored || !got || !*got || (*got)->view() != value) ++failures[t];
      }
      if (!store.remove(account)) ++failures[t];
    });
  }
  for (auto& th : threads) th.join();
  for (int t = 0; t < kThreads; ++t) EXPECT_EQ(failures[t], 0) << "thread " << t;
}

}  // namespace
}  // namespace qv
