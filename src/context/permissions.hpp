#pragma once
// Which window, showing which kind of page, may call which command.
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace qv::context {

// "http://127.0.0.1:*": a scheme and a host; any port, path, query and fragment.
struct RemotePattern {
  std::string scheme;
  std::string host;

  // Aborts on a text this program does not use (the patterns are constants).
  static RemotePattern compile(std::string_view text);
  bool matches(std::string_view url) const;
};

struct Grant {
  std::optional<RemotePattern> remote;  // none: the embedded pages only
  std::vector<std::string> windows;     // label globs, "*" matching any run
};

// Where the calling page comes from: one of the embedded pages, or a remote address.
struct PageOrigin {
  bool local = false;
  std::string url;
};

bool glob_matches(std::string_view pattern, std::string_view text);

class PermissionTable {
 public:
  void grant(std::string key, Grant g) { entries_[std::move(key)].push_back(std::move(g)); }

  // any thread (immutable after start)
  bool allows(std::string_view key, std::string_view window, const PageOrigin& origin) const;
  const std::map<std::string, std::vector<Grant>, std::less<>>& entries() const { return entries_; }

 private:
  std::map<std::string, std::vector<Grant>, std::less<>> entries_;
};

// The program's resolved table: "main", "tray-panel" and the server windows.
PermissionTable build_permission_table();

// "Command {cmd} not allowed by ACL"
std::string acl_rejection(std::string_view key);

}  // namespace qv::context
