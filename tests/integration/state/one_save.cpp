// Makes one save of the program's files in DIR and exits, so that a test can
// watch its system calls:
//   qv-test-one-save history|appearance|atomic DIR
#include <cstdio>
#include <string>

#include "base/atomic_write.hpp"
#include "notification_cards/history_store.hpp"
#include "state/appearance_file.hpp"
#include "state/file_helpers.hpp"
#include "support/history_fixtures.hpp"

int main(int argc, char** argv) {
  namespace nc = qv::notification_cards;
  if (argc != 3) return 2;
  const std::string kind = argv[1];
  const std::filesystem::path dir = argv[2];
  if (kind == "history") {
    auto host = nc::open_history_store(dir / "history.json");
    if (!host) return 1;
    nc::Document document;
    document.history.push_back(qv::test::notice("saved"));
    return nc::store_document(*host, 0, document) ? 0 : 1;
  }
  if (kind == "appearance") {
    return qv::save_appearance_file(dir, R"({"version":1,"brand":"forest","theme":"dark","motion":"full",)"
                                         R"("resolvedTheme":"dark","language":"ru","windowBackground":"#10130E"})")
               ? 0
               : 1;
  }
  if (kind == "atomic") return qv::write_atomic(dir / "known_hosts.json", "{}") ? 0 : 1;
  return 2;
}
