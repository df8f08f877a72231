/*
 * Tests the command permission table, which allows a command key for a given window label and page
 * origin. It also tests the window-label glob the table uses, and the built app context with its
 * CSP helper.
 */
#include <gtest/gtest.h>

#include "context/config.hpp"
#include "context/permissions.hpp"

namespace qv::context {
namespace {

// kLocal is a page on the app's own scheme, with flag true; remote() builds an origin with flag
// false for any URL.
const PageOrigin kLocal{true, "quorvel://localhost/index.html"};
PageOrigin remote(std::string url) { return PageOrigin{false, std::move(url)}; }

TEST(PermissionTable, GrantsByWindowAsResolved) {
  auto t = build_permission_table();
  std::size_t main_only = 0;
  // Counts entries with one grant that is limited to the main window and not open to remote pages;
  // 122 of the 136 entries are of this kind.
  for (const auto& [key, grants] : t.entries())
    if (grants.size() == 1 && grants[0].windows == std::vector<std::string>{"main"} && !grants[0].remote) ++main_only;
  EXPECT_EQ(main_only, 122u);
  EXPECT_EQ(t.entries().size(), 122u + 4 + 4 + 6);

  struct Case {
    const char* key;
    const char* window;
    PageOrigin origin;
    bool allowed;
  };
  const Case cases[] = {
      {"ssh_connect", "main", kLocal, true},
      {"ssh_connect", "tray-panel", kLocal, false},
      {"ssh_connect", "main", remote("http://127.0.0.1:1234/"), false},
      {"tray_select", "tray-panel", kLocal, true},
      {"tray_select", "main", kLocal, false},
      {"plugin:event|listen", "tray-panel", kLocal, true},
      {"plugin:event|listen", "vds-notification-cards", kLocal, false},
      {"plugin:vds-notifications|notification_cards_open", "vds-notification-cards", kLocal, false},
      {"plugin:vds-notifications|exit_after_flush", "main", kLocal, false},
      {"plugin:vds-notifications|load", "main", kLocal, true},
      {"plugin:window|close", "tray-panel", kLocal, false},
      {"plugin:window|close", "main", kLocal, true},
      {"plugin:window|show", "server-a-22", kLocal, false},
      {"plugin:opener|open_url", "main", kLocal, false},
      {"server_leave", "server-example-com-22", kLocal, true},
      {"server_leave", "server-", kLocal, true},
      {"server_leave", "server-x", remote("http://127.0.0.1:40123/login?code=1#f"), true},
      {"server_leave", "server-x", remote("http://127.0.0.1/"), true},
      {"server_leave", "server-x", remote("http://localhost:40123/"), false},
      {"server_leave", "server-x", remote("https://127.0.0.1:40123/"), false},
      {"server_leave", "server-x", remote("http://127.0.0.1@evil.example:80/"), false},
      {"server_leave", "server-x", remote("http://127.0.0.1.evil.example/"), false},
      {"server_leave", "main", remote("http://127.0.0.1:1/"), false},
      {"server_leave", "tray-panel", kLocal, false},
      {"get_appearance", "server-x", remote("http://127.0.0.1:1/"), false},
      {"Ssh_connect", "main", kLocal, false},
  };
  for (const auto& c : cases)
    EXPECT_EQ(t.allows(c.key, c.window, c.origin), c.allowed) << c.key << " " << c.window << " " << c.origin.url;
  EXPECT_EQ(acl_rejection("ssh_connect"), "Command ssh_connect not allowed by ACL");
}

// * matches any run of characters, the empty run included, and the pattern must cover the whole
// name from its first to its last character.
TEST(PermissionTable, GlobMatchesAnyRun) {
  EXPECT_TRUE(glob_matches("server-*", "server-"));
  EXPECT_TRUE(glob_matches("server-*", "server-a-b"));
  EXPECT_FALSE(glob_matches("server-*", "server"));
  EXPECT_FALSE(glob_matches("server-*", "xserver-a"));
  EXPECT_TRUE(glob_matches("a*b*c", "aXXbYYc"));
  EXPECT_FALSE(glob_matches("a*b*c", "aXXbYY"));
  EXPECT_TRUE(glob_matches("main", "main"));
  EXPECT_FALSE(glob_matches("main", "main2"));
}

TEST(AppContext, IdentityWindowAndPolicy) {
  auto c = build_app_context();
  EXPECT_EQ(c.product_name, "Quorvel");
  EXPECT_EQ(c.version, c.package.version);
  EXPECT_EQ(c.identifier, "com.tolvanu.quorvel");
  ASSERT_EQ(c.windows.size(), 1u);
  EXPECT_EQ(c.windows[0].window.label, "main");
  EXPECT_FALSE(c.windows[0].window.visible);
  EXPECT_FALSE(c.windows[0].window.decorations);
  EXPECT_EQ(c.windows[0].window.background, "#FBF6F0");
  // The policy is pinned by length only, at 189 characters.
  EXPECT_EQ(c.csp.size(), 189u);
  const std::string_view hashes[] = {"'sha256-a'", "'sha256-b'"};
  // Hashes are appended to the script-src directive alone, space separated and in the given order,
  // while other directives stay unchanged.
  EXPECT_EQ(policy_with_script_hashes("default-src 'self'; script-src 'self'; style-src 'self'", hashes),
            "default-src 'self'; script-src 'self' 'sha256-a' 'sha256-b'; style-src 'self'");
}

}  // namespace
}  // namespace qv::context
