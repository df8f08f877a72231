// Saves two large histories in turn, forever, the way the plug-in does; the
// test kills it at a random moment.
//   qv-test-history-saver HISTORY_PATH READY_FILE   (READY_FILE is made when saving starts)
#include <cstdio>
#include <fstream>

#include "notification_cards/history_store.hpp"
#include "support/history_fixtures.hpp"

int main(int argc, char** argv) {
  namespace nc = qv::notification_cards;
  if (argc != 3) return 2;
  auto host = nc::open_history_store(argv[1]);
  if (!host) {
    std::fprintf(stderr, "%s\n", std::string(nc::error_text(host.error())).c_str());
    return 1;
  }
  const nc::Document docs[] = {qv::test::document_of_size(1'000'000, 'a'), qv::test::document_of_size(900'000, 'b')};
  std::ofstream(argv[2]).put('\n');
  for (std::uint64_t i = 0;; ++i) {
    if (!nc::store_document(*host, host->revision, docs[i % 2])) return 1;
  }
}
